#include "ir/semantic_json_reader.hpp"

#include "ir/json_fault.hpp"
#include "ir/json_numbers.hpp"
#include "ir/json_space.hpp"
#include "ir/json_pieces.hpp"
#include "ir/node_room.hpp"
#include "ir/node_record_json.hpp"
#include "ir/semantic_json.hpp"
#include "ir/semantic_json_quick.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarvel::ir {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using semantic::NodeKey;

// The JSON library's own error for a key looked up in a value that lacks it: out_of_range 403 in an
// object, type_error 304 in any other kind of value.
[[noreturn]] void throwLookupError(json::value_t kind, const char* key) {
    const json probe(kind);
    (void)probe.at(key);
    throw std::logic_error("a lookup in a value without the key succeeded");
}

// A JSON value built from parser events the way the library's document parser builds it (a repeated
// key keeps its last value).
class Capture {
public:
    [[nodiscard]] bool active() const noexcept { return !open_.empty(); }

    // Starts a container in `target`; an array target keeps its storage for the next use.
    void begin(json& target, json::value_t kind) {
        if (kind == json::value_t::array && target.is_array()) {
            target.get_ref<json::array_t&>().clear();
        } else {
            target = json(kind);
        }
        open_.push_back(&target);
    }
    void key(const std::string& key) { key_ = key; }
    void value(json&& value) { place(std::move(value)); }
    void open(json::value_t kind) { open_.push_back(&place(json(kind))); }
    // True when the outermost container closed.
    bool close() {
        open_.pop_back();
        return open_.empty();
    }

private:
    json& place(json&& value) {
        json& top = *open_.back();
        if (top.is_array()) {
            auto& elements = top.get_ref<json::array_t&>();
            elements.push_back(std::move(value));
            return elements.back();
        }
        json& member = top.get_ref<json::object_t&>()[key_];
        member = std::move(value);
        return member;
    }

    std::vector<json*> open_;
    std::string key_;
};

struct Slot {
    json value;
    bool present = false;
};

// One node record as its members arrive; read by readNodeRecord once it closes. Slots keep their storage
// from record to record.
class StreamNodeRecord {
public:
    void clear() {
        for (Slot& slot : slots_) slot.present = false;
        tagsForm_ = TagsForm::Absent;
        tags_.clear();
        badTags_.clear();
    }

    json& member(NodeKey key) {
        Slot& slot = slots_[static_cast<std::size_t>(key)];
        slot.present = true;
        return slot.value;
    }
    void tagsObject() {
        tagsForm_ = TagsForm::Object;
        tags_.clear();
        badTags_.clear();
    }
    json& tagsOther() {
        tagsForm_ = TagsForm::Other;
        return tagsValue_;
    }
    void tagText(const std::string& key, const std::string& text) {
        // Keys mostly come in order: the end is tried first.
        tags_.insert_or_assign(tags_.end(), key, text);
        if (!badTags_.empty()) badTags_.erase(key);
    }
    json& tagOther(const std::string& key) {
        tags_.erase(key);
        return badTags_[key];
    }

    [[nodiscard]] const json* find(NodeKey key) const {
        const Slot& slot = slots_[static_cast<std::size_t>(key)];
        return slot.present ? &slot.value : nullptr;
    }
    [[nodiscard]] const json& at(NodeKey key) const {
        if (const json* value = find(key)) return *value;
        throwLookupError(json::value_t::object, semantic::nodeKeyName(key));
    }
    std::string text(NodeKey key) {
        const json& value = at(key);
        if (!value.is_string()) return jsonToString(value);
        return std::move(slots_[static_cast<std::size_t>(key)].value.get_ref<std::string&>());
    }
    // As the document reader: tags in key order, the first value that is not a text failing.
    void readTags(semantic::TagMap& tags) {
        switch (tagsForm_) {
        case TagsForm::Absent:
            return;
        case TagsForm::Other:
            throwJsonTypeMismatch(tagsValue_, "object");
        case TagsForm::Object:
            if (!badTags_.empty()) {
                const auto& bad = *badTags_.begin();
                readingKey(bad.first, [&] { (void)jsonToString(bad.second); });
            }
            tags = semantic::TagMap::fromSorted(tags_);
            return;
        }
    }

private:
    enum class TagsForm : std::uint8_t { Absent, Object, Other };

    std::array<Slot, semantic::kNodeKeyNames.size()> slots_;
    TagsForm tagsForm_ = TagsForm::Absent;
    json tagsValue_;                                  // "tags" when it is not an object
    std::map<std::string, std::string> tags_;         // the texts, a repeated key keeping its last value
    std::map<std::string, json> badTags_;             // members whose last value is not a text
};

// How far the parser has read: bytes, and lines (counted from 1) with the offset at which the current
// one starts, whitespace passed over included (`passed` counts that). Kept by the input iterator, so
// that a fault can say where its record begins.
struct TextPosition {
    std::uint64_t bytes = 0;
    std::uint64_t line = 1;
    std::uint64_t lineStart = 0;
    std::uint64_t passed = 0;
};

// The JSON library's syntax error placed where it is in the text: the library counted only the bytes
// it was handed, not the whitespace passed over. What it last read keeps the whitespace it saw.
json::parse_error placedInText(const json::parse_error& error, const TextPosition& position) {
    const std::string_view what = error.what();
    const std::size_t at = what.find(" at line ");
    const std::size_t text = what.find(": ", at);
    if (at == std::string_view::npos || text == std::string_view::npos) return error;
    const std::uint64_t byte = error.byte + position.passed;
    nlohmann::detail::position_t place;
    place.chars_read_total = byte;
    if (byte >= position.lineStart) {
        place.chars_read_current_line = byte - position.lineStart;
        place.lines_read = position.line - 1;
    } else {
        // The library stepped back over the line feed it had just read (past a number) and counts as
        // at the end of the line before, at column 0.
        place.lines_read = position.line - 2;
    }
    return json::parse_error::create(error.id, place, std::string(what.substr(text + 2)), nullptr);
}

// Where a record begins in the text.
struct RecordStart {
    std::uint64_t line = 0;  // 0: not known
    std::uint64_t column = 0;
    std::uint64_t offset = 0;
};

// SAX handler filling a scene. The document's skeleton (an object holding "content", an object holding
// the four lists, node records inside "nodes") is followed level by level; node records are read member by
// member; every other value the reader needs is built as a small JSON value and read by the document
// reader's own functions; values nobody reads are skipped. Faults are kept per reading step and the
// first one in reading order is thrown once the whole text has parsed.
class SceneReader {
public:
    // `consumed` tells how many of the input's `total` bytes the parser has taken so far.
    SceneReader(semantic::Scene& scene, std::function<std::uint64_t()> consumed, std::uint64_t total,
                const TextPosition& position)
        : scene_(scene), consumed_(std::move(consumed)), total_(total), position_(position) {}

    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool value) { return scalar(json(value)); }
    bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
    bool number_float(json::number_float_t value, const std::string& /*text*/) { return scalar(json(value)); }
    bool binary(json::binary_t& value) { return scalar(json::binary(value)); }
    bool start_object(std::size_t /*size*/) { return open(json::value_t::object); }
    bool start_array(std::size_t /*size*/) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool string(std::string& value) {
        if (skipDepth_ == 0 && !capture_.active()) {
            if (level_ == Level::Node && nodeKey_ && *nodeKey_ != NodeKey::Tags) {
                json& slot = node_.member(*nodeKey_);
                if (slot.is_string()) {
                    slot.get_ref<std::string&>() = value;  // reuses the slot's storage
                } else {
                    slot = value;
                }
                return true;
            }
            if (level_ == Level::Tags) {
                node_.tagText(tagKey_, value);
                return true;
            }
        }
        return scalar(json(value));
    }

    bool key(std::string& key) {
        if (skipDepth_ > 0) return true;
        if (capture_.active()) {
            capture_.key(key);
            return true;
        }
        switch (level_) {
        case Level::Root:
            contentKey_ = key == "content";
            break;
        case Level::Content:
            member_ = memberOf(key);
            break;
        case Level::Node:
            nodeKey_ = semantic::nodeKeyOf(key);
            break;
        case Level::Tags:
            tagKey_ = key;
            break;
        case Level::Document:
        case Level::List:
            break;
        }
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
        if constexpr (std::is_same_v<Exception, json::parse_error>) {
            if (position_.passed > 0) throw placedInText(error, position_);
        }
        throw error;
    }

    // After the whole text parsed: the first fault in the document reader's order, or the root id and
    // source file name.
    void finish() {
        if (documentKind_ != json::value_t::object) throwLookupError(documentKind_, "content");
        if (!contentKind_) throwLookupError(json::value_t::object, "content");
        if (*contentKind_ != json::value_t::object) throwLookupError(*contentKind_, "rootId");
        if (!rootId_.present) throwLookupError(json::value_t::object, "rootId");
        scene_.rootId = readingKey("rootId", [&] { return jsonToUint64(rootId_.value); });
        if (sourceFile_.present) {
            scene_.sourceFile = readingKey("sourceFile", [&] { return jsonToString(sourceFile_.value); });
        }
        for (const SceneList list : kSceneLists) {
            const auto i = static_cast<std::size_t>(list);
            if (!listPresent_[i]) throwLookupError(json::value_t::object, sceneListKey(list));
            if (listFault_[i]) std::rethrow_exception(listFault_[i]);
        }
    }

private:
    // Where the parser is in the skeleton: the level of the innermost container followed.
    enum class Level : std::uint8_t { Document, Root, Content, List, Node, Tags };
    // What a member of "content" is.
    enum class Member : std::uint8_t { RootId, SourceFile, List, Other };
    // What a finished capture was for.
    enum class Target : std::uint8_t { Slot, List, Element };

    Member memberOf(const std::string& key) {
        if (key == "rootId") return Member::RootId;
        if (key == "sourceFile") return Member::SourceFile;
        for (const SceneList list : kSceneLists) {
            if (key == sceneListKey(list)) {
                memberList_ = list;
                return Member::List;
            }
        }
        return Member::Other;
    }

    bool open(json::value_t kind) {
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        if (capture_.active()) {
            capture_.open(kind);
            return true;
        }
        const bool object = kind == json::value_t::object;
        switch (level_) {
        case Level::Document:
            documentKind_ = kind;
            if (object) {
                level_ = Level::Root;
                return true;
            }
            break;
        case Level::Root:
            if (!contentKey_) break;
            startContent(kind);
            if (object) {
                level_ = Level::Content;
                return true;
            }
            break;
        case Level::Content:
            switch (member_) {
            case Member::RootId:
                return captureInto(rootId_, kind);
            case Member::SourceFile:
                return captureInto(sourceFile_, kind);
            case Member::List:
                startList(memberList_);
                if (kind == json::value_t::array) {
                    list_ = memberList_;
                    level_ = Level::List;
                    return true;
                }
                capture_.begin(listValue_, kind);
                target_ = Target::List;
                return true;
            case Member::Other:
                break;
            }
            break;
        case Level::List:
            if (listFault_[static_cast<std::size_t>(list_)]) break;
            startRecord();
            if (list_ == SceneList::Nodes && object) {
                node_.clear();
                level_ = Level::Node;
                return true;
            }
            capture_.begin(element_, kind);
            target_ = Target::Element;
            return true;
        case Level::Node:
            if (!nodeKey_) break;
            target_ = Target::Slot;
            if (*nodeKey_ != NodeKey::Tags) {
                capture_.begin(node_.member(*nodeKey_), kind);
            } else if (object) {
                node_.tagsObject();
                level_ = Level::Tags;
            } else {
                capture_.begin(node_.tagsOther(), kind);
            }
            return true;
        case Level::Tags:
            target_ = Target::Slot;
            capture_.begin(node_.tagOther(tagKey_), kind);
            return true;
        }
        skipDepth_ = 1;
        return true;
    }

    bool close() {
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        if (capture_.active()) {
            if (capture_.close()) captured();
            return true;
        }
        switch (level_) {
        case Level::Tags:
            level_ = Level::Node;
            break;
        case Level::Node:
            level_ = Level::List;
            readNode();
            break;
        case Level::List:
            level_ = Level::Content;
            break;
        case Level::Content:
            level_ = Level::Root;
            break;
        case Level::Root:
        case Level::Document:
            level_ = Level::Document;
            break;
        }
        return true;
    }

    bool scalar(json&& value) {
        if (skipDepth_ > 0) return true;
        if (capture_.active()) {
            capture_.value(std::move(value));
            return true;
        }
        switch (level_) {
        case Level::Document:
            documentKind_ = value.type();
            break;
        case Level::Root:
            if (contentKey_) startContent(value.type());
            break;
        case Level::Content:
            switch (member_) {
            case Member::RootId:
                rootId_ = Slot{std::move(value), true};
                break;
            case Member::SourceFile:
                sourceFile_ = Slot{std::move(value), true};
                break;
            case Member::List:
                startList(memberList_);
                listValue_ = std::move(value);
                readList(memberList_);
                break;
            case Member::Other:
                break;
            }
            break;
        case Level::List:
            if (listFault_[static_cast<std::size_t>(list_)]) break;
            ++recordIndex_;
            recordStart_ = RecordStart{};  // a scalar has been read past already: no place to give
            element_ = std::move(value);
            readElement();
            break;
        case Level::Node:
            if (!nodeKey_) break;
            (*nodeKey_ == NodeKey::Tags ? node_.tagsOther() : node_.member(*nodeKey_)) = std::move(value);
            break;
        case Level::Tags:
            node_.tagOther(tagKey_) = std::move(value);
            break;
        }
        return true;
    }

    bool captureInto(Slot& slot, json::value_t kind) {
        slot.present = true;
        capture_.begin(slot.value, kind);
        target_ = Target::Slot;
        return true;
    }

    void captured() {
        switch (target_) {
        case Target::Slot:
            break;
        case Target::List:
            readList(memberList_);
            break;
        case Target::Element:
            readElement();
            break;
        }
    }

    // A later "content" replaces an earlier one entirely, as a repeated key does in a parsed document.
    void startContent(json::value_t kind) {
        scene_ = semantic::Scene{};
        contentKind_ = kind;
        rootId_.present = false;
        sourceFile_.present = false;
        listPresent_.fill(false);
        listFault_.fill(nullptr);
    }

    void startList(SceneList list) {
        const auto i = static_cast<std::size_t>(list);
        listPresent_[i] = true;
        listFault_[i] = nullptr;
        recordIndex_ = 0;
        switch (list) {
        case SceneList::Nodes:
            scene_.nodes.clear();
            nodeRoom_ = 0;
            break;
        case SceneList::LogVols: scene_.logVols.clear(); break;
        case SceneList::Shapes: scene_.shapes.clear(); break;
        case SceneList::Materials: scene_.materials.clear(); break;
        }
    }

    // The first fault of a list is kept, with where its record begins when that is known; the list's
    // later records are skipped.
    template <class Read>
    void guarded(SceneList list, Read&& read) {
        try {
            read();
        } catch (const JsonFault& fault) {
            listFault_[static_cast<std::size_t>(list)] =
                recordStart_.line == 0
                    ? std::current_exception()
                    : std::make_exception_ptr(
                          fault.startingAt(recordStart_.line, recordStart_.column, recordStart_.offset));
        } catch (const json::exception&) {
            listFault_[static_cast<std::size_t>(list)] = std::current_exception();
        }
    }

    // A record of a list begins: the parser has just read its opening bracket.
    void startRecord() {
        ++recordIndex_;
        const std::uint64_t offset = position_.bytes - 1;
        recordStart_ = RecordStart{position_.line, offset - position_.lineStart + 1, offset};
    }

    void readList(SceneList list) {
        recordStart_ = RecordStart{};  // read whole: its records' places are not known
        guarded(list, [&] { readSceneListJson(listValue_, list, scene_); });
    }

    void readElement() {
        guarded(list_, [&] { readSceneRecordJson(element_, list_, RecordIndex{recordIndex_ - 1}, scene_); });
    }

    void readNode() {
        if (listFault_[static_cast<std::size_t>(SceneList::Nodes)]) return;
        guarded(SceneList::Nodes, [&] {
            try {
                if (scene_.nodes.size() >= nodeRoom_) reserveNodes();
                // Read in place; a record under an id already present replaces that one where it stands.
                const auto id = readingKey("id", [&] { return jsonToUint64(node_.at(NodeKey::Id)); });
                const auto [at, added] = scene_.nodes.try_emplace(id);
                if (!added) at->second = semantic::Node{};
                readNodeRecord(node_, at->second);
            } catch (const JsonFault& fault) {
                throw fault.inRecord(sceneListKey(SceneList::Nodes), RecordIndex{recordIndex_ - 1}.text(), nodeId());
            } catch (const json::exception& e) {
                throw JsonFault(e, "").inRecord(sceneListKey(SceneList::Nodes), RecordIndex{recordIndex_ - 1}.text(),
                                                nodeId());
            }
        });
    }

    // The id of the node record just read, when it reads as one.
    std::optional<std::uint64_t> nodeId() const {
        const json* id = node_.find(NodeKey::Id);
        if (id == nullptr) return std::nullopt;
        try {
            return jsonToUint64(*id);
        } catch (const json::exception&) {
            return std::nullopt;
        }
    }

    void reserveNodes() {
        const std::uint64_t consumed = consumed_();
        if (scene_.nodes.empty()) nodesStart_ = consumed;
        nodeRoom_ = reserveNodeRoom(scene_, nodesStart_, consumed, total_);
    }

    semantic::Scene& scene_;
    std::function<std::uint64_t()> consumed_;
    std::uint64_t total_;
    const TextPosition& position_;
    std::size_t recordIndex_ = 0;  // records of the current list begun so far
    RecordStart recordStart_;
    std::uint64_t nodesStart_ = 0;
    std::uint64_t nodeRoom_ = 0;
    Level level_ = Level::Document;
    int skipDepth_ = 0;
    Capture capture_;
    Target target_ = Target::Slot;

    json::value_t documentKind_ = json::value_t::null;
    bool contentKey_ = false;
    std::optional<json::value_t> contentKind_;
    Member member_ = Member::Other;
    SceneList memberList_ = SceneList::Nodes;
    Slot rootId_;
    Slot sourceFile_;
    std::array<bool, 4> listPresent_{};
    std::array<std::exception_ptr, 4> listFault_{};
    json listValue_;

    SceneList list_ = SceneList::Nodes;
    json element_;
    std::optional<NodeKey> nodeKey_;
    StreamNodeRecord node_;
    std::string tagKey_;
};

// The input's bytes as the parser's iterator; a default-made iterator is the end. The parser's copy
// walks the current piece itself and asks the input for the next one only at its end. The parser keeps
// every byte between two texts or numbers for its messages, so a run of whitespace outside texts is
// handed to it only up to kSpacesHandedOn bytes and passed over after that: blank padding then costs
// neither memory nor the parser's time.
class InputIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    InputIterator() = default;
    InputIterator(JsonPieces* input, TextPosition* position) : input_(input), position_(position) {}

    reference operator*() const { return *pos_; }
    InputIterator& operator++() {
        advance();
        return *this;
    }
    InputIterator operator++(int) {
        InputIterator before = *this;
        advance();
        return before;
    }
    friend bool operator==(const InputIterator& a, const InputIterator& b) { return a.atEnd() == b.atEnd(); }

private:
    static constexpr std::size_t kSpacesHandedOn = 256;

    [[nodiscard]] bool atEnd() const {
        if (pos_ != end_) return false;
        if (input_ == nullptr) return true;
        const std::string_view piece = input_->next();
        pos_ = piece.data();
        end_ = pos_ + piece.size();
        return piece.empty();
    }

    void advance() {
        const char c = *pos_;
        count(c);
        ++pos_;
        // Most bytes neither part texts nor are whitespace.
        if (static_cast<unsigned char>(c) > ' ' && c != '"' && c != '\\' && !escaped_) {
            spaces_ = 0;
            return;
        }
        if (inString_) {
            inString_ = jsonStringGoesOn(c, escaped_);
        } else if (c == '"') {
            inString_ = true;
        } else if (isJsonSpace(c)) {
            if (++spaces_ == kSpacesHandedOn) passSpaces();
            return;
        }
        spaces_ = 0;
    }

    void count(char c) const {
        if (c == '\n') {
            ++position_->line;
            position_->lineStart = position_->bytes + 1;
        }
        ++position_->bytes;
    }

    // Passes over the rest of a run of whitespace, across pieces, counting its bytes and lines.
    void passSpaces() {
        while (!atEnd()) {
            const char* const stop = skipJsonSpaces(pos_, end_);
            const auto length = static_cast<std::size_t>(stop - pos_);
            if (const void* last = ::memrchr(pos_, '\n', length)) {
                position_->line += static_cast<std::uint64_t>(std::count(pos_, stop, '\n'));
                position_->lineStart = position_->bytes + static_cast<std::uint64_t>(static_cast<const char*>(last) - pos_) + 1;
            }
            position_->bytes += length;
            position_->passed += length;
            pos_ = stop;
            if (pos_ != end_) return;
        }
    }

    JsonPieces* input_ = nullptr;
    TextPosition* position_ = nullptr;
    mutable const char* pos_ = nullptr;
    mutable const char* end_ = nullptr;
    bool inString_ = false;
    bool escaped_ = false;
    std::size_t spaces_ = 0;  // of the run of whitespace outside texts being handed on
};

void parse(JsonPieces& input, semantic::Scene& scene) {
    TextPosition position;
    SceneReader reader(scene, [&input] { return input.consumed(); }, input.size(), position);
    // Strict (one value, nothing after it) and without comments.
    json::sax_parse(InputIterator(&input, &position), InputIterator(), &reader, json::input_format_t::json, true,
                    false);
    reader.finish();
}

// The quick reader first; when it gives up, the full reader on a new input over the same source.
template <class Input, class... Source>
void readPieces(semantic::Scene& scene, const Source&... source) {
    {
        Input input(source...);
        if (readSemanticJsonQuickly(input, scene)) return;
    }
    scene = semantic::Scene{};
    Input input(source...);
    try {
        parse(input, scene);
    } catch (const json::parse_error&) {
        input.drain();
        throw;
    }
}

}  // namespace

void readSemanticJsonFile(const fs::path& path, semantic::Scene& scene) { readPieces<FilePieces>(scene, path); }

void readSemanticJsonZstFile(const fs::path& path, std::size_t maxContent, semantic::Scene& scene) {
    readPieces<ZstdPieces>(scene, path, maxContent);
}

void readSemanticJsonText(const char* text, std::size_t size, semantic::Scene& scene) {
    readPieces<TextPieces>(scene, std::string_view(text, size));
}

}  // namespace quarvel::ir
