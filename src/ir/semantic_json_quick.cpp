#include "ir/semantic_json_quick.hpp"

#include "ir/json_numbers.hpp"
#include "ir/json_space.hpp"
#include "ir/node_record_json.hpp"
#include "ir/node_room.hpp"
#include "ir/semantic_json.hpp"
#include "ir/transform.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarvel::ir {
namespace {

namespace od = simdjson::ondemand;
using json = nlohmann::json;
using semantic::NodeKey;

// Node records parsed at a time: big enough that a window costs little to start, small enough that its
// structure index stays small.
constexpr std::size_t kWindowBytes = std::size_t{1} << 20;
// A single node record larger than this (a node with millions of children), or a rest of the document
// larger than this (whose parsed form takes several times its size), is left to the full reader, which
// holds neither whole.
constexpr std::size_t kRecordLimit = std::size_t{64} << 20;
constexpr std::size_t kRestLimit = std::size_t{16} << 20;
// A node record cut this far has its whitespace squeezed out, and again each time it doubles: a record
// padded with blanks is not held whole, and a large real one is gone over a few times at most.
constexpr std::size_t kRecordSqueezeBytes = std::size_t{1} << 20;

// Thrown inside the reader when the text holds something it leaves to the full reader.
struct GiveUp {};

[[noreturn]] void giveUp() { throw GiveUp{}; }

template <class T>
T take(simdjson::simdjson_result<T>&& result) {
    T value{};
    if (std::move(result).get(value) != simdjson::SUCCESS) giveUp();
    return value;
}

// The bytes of a string token up to its closing quote (`from` is just after the opening one), and whether
// they are its value as they stand: no escape and no control character.
struct RawText {
    std::string_view bytes;
    bool plain = true;
};

RawText rawText(const char* from, const char* end) {
    RawText t;
    const char* p = from;
    for (; p < end && *p != '"'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            t.plain = false;
            ++p;
        } else if (c < 0x20) {
            t.plain = false;
        }
    }
    if (p >= end) giveUp();
    t.bytes = std::string_view(from, static_cast<std::size_t>(p - from));
    return t;
}

// A string with escapes or control characters, judged and decoded by the JSON library as the full
// reader would.
std::string decodedText(std::string_view bytes) {
    std::string quoted;
    quoted.reserve(bytes.size() + 2);
    quoted.append(1, '"').append(bytes).append(1, '"');
    return json::parse(quoted).get<std::string>();
}

// Reads the node records of one window of text.
class WindowReader {
public:
    // `text` ends with room for simdjson's padding.
    void read(std::string& text, semantic::Scene& scene, const std::function<void()>& makeRoom) {
        text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
        end_ = text.data() + text.size();
        nodes_ = &scene.nodes;
        const simdjson::padded_string_view view(text.data(), text.size(), text.capacity());
        od::document document = take(parser_.iterate(view));
        od::array records = take(document.get_array());
        for (auto element : records) {
            od::object record = take(take(std::move(element)).get_object());
            node_ = semantic::Node{};
            readNode(record);
            makeRoom();
            const std::uint64_t id = node_.id;
            // A record under an id already present replaces that one where it stands.
            if (const auto [at, added] = scene.nodes.try_emplace(id, std::move(node_)); !added) at->second = std::move(node_);
        }
    }

private:
    void readNode(od::object& record) {
        unsigned seen = 0;
        for (auto member : record) {
            od::field field = take(std::move(member));
            const RawText name = rawText(field.key().raw(), end_);
            if (!name.plain) giveUp();
            const std::optional<NodeKey> key = semantic::nodeKeyOf(name.bytes);
            od::value value = field.value();
            if (!key) {
                validate(value);
                continue;
            }
            const unsigned bit = 1u << static_cast<unsigned>(*key);
            if ((seen & bit) != 0) giveUp();  // a repeated key: the last one counts, which the full reader sorts out
            seen |= bit;
            switch (*key) {
            case NodeKey::Id:
                node_.id = take(value.get_uint64());
                nodes_->prefetch(node_.id);  // loads while the rest of the record is read
                break;
            case NodeKey::Name: text(value, node_.name); break;
            case NodeKey::LogVolId: node_.logVolId = take(value.get_uint64()); break;
            case NodeKey::LocRot: numbers(value, kRotationElements.data(), kRotationElements.size()); break;
            case NodeKey::LocTrl: numbers(value, kTranslationElements.data(), kTranslationElements.size()); break;
            case NodeKey::Children: children(value); break;
            case NodeKey::Tags: tags(value); break;
            case NodeKey::SourceSystem: text(value, node_.sourceSystem); break;
            case NodeKey::Degradation: node_.degradation = jsonToDegradation(json(take(value.get_uint64()))); break;
            case NodeKey::ParentId: node_.parentId = take(value.get_uint64()); break;
            }
        }
        constexpr unsigned required = 1u << static_cast<unsigned>(NodeKey::Id) |
                                      1u << static_cast<unsigned>(NodeKey::Name) |
                                      1u << static_cast<unsigned>(NodeKey::LogVolId);
        if ((seen & required) != required) giveUp();
    }

    // A value nobody reads must still be valid JSON, as the full reader's parser demands.
    static void validate(od::value& value) {
        std::string_view raw;
        switch (take(value.type())) {
        case od::json_type::array: raw = take(take(value.get_array()).raw_json()); break;
        case od::json_type::object: raw = take(take(value.get_object()).raw_json()); break;
        default: raw = value.raw_json_token(); break;
        }
        if (!json::accept(raw)) giveUp();
    }

    void text(od::value& value, std::string& out) {
        const RawText t = rawText(take(value.get_raw_json_string()).raw(), end_);
        if (t.plain) {
            out.assign(t.bytes);
        } else {
            out = decodedText(t.bytes);
        }
    }

    // Any number as the JSON library holds it: integers exactly, then widened.
    static double number(od::value value) {
        if (take(value.is_integer())) {
            std::int64_t i = 0;
            if (value.get_int64().get(i) == simdjson::SUCCESS) return static_cast<double>(i);
            return static_cast<double>(take(value.get_uint64()));
        }
        return take(value.get_double());
    }

    // The rotation or translation key: exactly `count` numbers (more would be read only for their
    // validity, which the full reader judges).
    void numbers(od::value& value, const std::size_t* elements, std::size_t count) {
        std::size_t i = 0;
        for (auto element : take(value.get_array())) {
            if (i == count) giveUp();
            node_.localTransform[elements[i++]] = number(take(std::move(element)));
        }
        if (i != count) giveUp();
    }

    void children(od::value& value) {
        ids_.clear();
        for (auto element : take(value.get_array())) ids_.push_back(take(take(std::move(element)).get_uint64()));
        node_.children.assign(ids_.begin(), ids_.end());
    }

    void tags(od::value& value) {
        tags_.clear();
        decoded_.clear();
        for (auto member : take(value.get_object())) {
            od::field field = take(std::move(member));
            const RawText key = rawText(field.key().raw(), end_);
            od::value tagValue = field.value();
            const RawText text = rawText(take(tagValue.get_raw_json_string()).raw(), end_);
            // Plain texts are taken where they stand in the window; others once decoded.
            tags_.emplace_back(key.plain ? key.bytes : decoded_.emplace_back(decodedText(key.bytes)),
                               text.plain ? text.bytes : decoded_.emplace_back(decodedText(text.bytes)));
        }
        node_.tags = semantic::TagMap::fromEntries(tags_);  // a repeated key keeps its last value
    }

    od::parser parser_;
    const char* end_ = nullptr;
    const DenseMap<std::uint64_t, semantic::Node>* nodes_ = nullptr;
    semantic::Node node_;
    std::vector<std::uint64_t> ids_;
    std::vector<semantic::TagMap::value_type> tags_;
    std::deque<std::string> decoded_;  // keeps its texts in place as it grows
};

// Finds where a record of the node list ends, its bytes arriving in pieces: it ends where the bracket that
// opened it closes, brackets inside strings not counting.
class RecordScanner {
public:
    // Scans from `p` (the record's opening bracket first) and returns the position past the record's end,
    // or `end` when the record goes on past it.
    const char* scan(const char* p, const char* end) {
#if defined(__SSE2__)
        while (end - p >= 64) {
            const Masks m = masks(p);
            if (m.backslashes != 0 || escaped_) {
                // Escapes are rare in geometry files: their blocks go byte by byte.
                const char* const stop = scanBytes(p, p + 64);
                if (closed_) return stop;
                p += 64;
                continue;
            }
            std::uint64_t inside = prefixXor(m.quotes);  // a string's opening quote counts in, its closing one out
            if (inString_) inside = ~inside;
            inString_ = (inside >> 63) != 0;
            const std::uint64_t opens = m.opens & ~inside;
            const std::uint64_t closes = m.closes & ~inside;
            if (closes == 0) {
                depth_ += std::popcount(opens);
            } else {
                for (std::uint64_t events = opens | closes; events != 0; events &= events - 1) {
                    const int at = std::countr_zero(events);
                    if ((opens >> at & 1) != 0) {
                        ++depth_;
                    } else if (--depth_ == 0) {
                        closed_ = true;
                        inString_ = false;
                        return p + at + 1;
                    }
                }
            }
            p += 64;
        }
#endif
        return scanBytes(p, end);
    }

    [[nodiscard]] bool closed() const noexcept { return closed_; }
    [[nodiscard]] bool inString() const noexcept { return inString_; }

private:
    const char* scanBytes(const char* p, const char* end) {
        for (; p < end; ++p) {
            const char c = *p;
            if (inString_) {
                inString_ = jsonStringGoesOn(c, escaped_);
                continue;
            }
            if (c == '"') {
                inString_ = true;
            } else if (c == '{' || c == '[') {
                ++depth_;
            } else if ((c == '}' || c == ']') && --depth_ == 0) {
                closed_ = true;
                return p + 1;
            }
        }
        return p;
    }

#if defined(__SSE2__)
    struct Masks {
        std::uint64_t quotes = 0, backslashes = 0, opens = 0, closes = 0;
    };

    // Bit i of each mask tells whether byte i of the 64 at `p` is that kind of character.
    static Masks masks(const char* p) noexcept {
        Masks m;
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
            const auto bitsOf = [&](char c) {
                return static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                           _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))))
                       << (16 * part);
            };
            m.quotes |= bitsOf('"');
            m.backslashes |= bitsOf('\\');
            m.opens |= bitsOf('{') | bitsOf('[');
            m.closes |= bitsOf('}') | bitsOf(']');
        }
        return m;
    }

    // Bit i of the result is the parity of the bits 0 to i of `x`.
    static std::uint64_t prefixXor(std::uint64_t x) noexcept {
        for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
        return x;
    }
#endif

    int depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    bool closed_ = false;
};

// Follows the document's skeleton as its bytes arrive: everything outside the node list of "content"
// goes into the rest, the node records into windows.
class QuickReader {
public:
    QuickReader(JsonPieces& input, semantic::Scene& scene) : input_(input), scene_(scene) {}

    void run() {
        for (std::string_view piece = input_.next(); !piece.empty(); piece = input_.next()) {
            const char* p = piece.data();
            const char* const end = p + piece.size();
            while (p < end) {
                if (inNodes_) {
                    p = scanNodes(p, end);
                } else {
                    p = scanRest(p, end);
                }
            }
        }
        if (inNodes_ || !nodesCut_) giveUp();
        readRest();
    }

private:
    enum class NodeState : std::uint8_t { First, Record, After, Next };
    enum class Pending : std::uint8_t { None, Content, Nodes };

    // Outside the node list: copies up to the list's opening bracket (or the piece's end).
    const char* scanRest(const char* p, const char* end) {
        const char* from = p;
        for (; p < end; ++p) {
            const char c = *p;
            if (inString_) {
                keyEscaped_ = keyEscaped_ || c == '\\';
                inString_ = jsonStringGoesOn(c, escaped_);
                if (!inString_) continue;
                if (keyLength_ < key_.size()) {
                    key_[keyLength_++] = c;
                } else {
                    keyLength_ = key_.size() + 1;  // longer than any key followed here
                }
                continue;
            }
            if (isJsonSpace(c)) {
                // A run of whitespace is kept as its first byte, which still parts the tokens around it.
                const char* const next = skipJsonSpaces(p + 1, end);
                if (next - p > 1) {
                    rest_.append(from, static_cast<std::size_t>(p + 1 - from));
                    from = next;
                    p = next - 1;
                }
                continue;
            }
            if (c == ':') {
                pending_ = pendingFor(std::string_view(key_.data(), std::min(keyLength_, key_.size())), keyLength_ > key_.size());
                continue;
            }
            const Pending pending = std::exchange(pending_, Pending::None);
            switch (c) {
            case '"':
                inString_ = true;
                keyEscaped_ = false;
                keyLength_ = 0;
                break;
            case '{':
            case '[':
                if (pending == Pending::Nodes && c == '[') {
                    rest_.append(from, static_cast<std::size_t>(p + 1 - from));
                    startNodes();
                    return p + 1;
                }
                open_.push_back(c);
                if (pending == Pending::Content && c == '{') contentDepth_ = open_.size();
                break;
            case '}':
            case ']':
                if (open_.empty()) giveUp();
                if (open_.size() == contentDepth_) contentDepth_ = 0;
                open_.pop_back();
                break;
            default:
                break;
            }
        }
        rest_.append(from, static_cast<std::size_t>(p - from));
        if (rest_.size() > kRestLimit) giveUp();
        return p;
    }

    // What the value after a key is, for the two keys followed: "content" of the document and "nodes"
    // of "content". An escape in a key at those levels could spell either, which is left to the full
    // reader, as is a second occurrence of either key.
    Pending pendingFor(std::string_view key, bool longer) {
        const bool documentLevel = open_.size() == 1 && open_[0] == '{';
        const bool contentLevel = contentDepth_ != 0 && open_.size() == contentDepth_;
        if (!documentLevel && !contentLevel) return Pending::None;
        if (keyEscaped_) giveUp();
        if (longer) return Pending::None;
        if (documentLevel && key == "content") {
            if (contentSeen_) giveUp();
            contentSeen_ = true;
            return Pending::Content;
        }
        if (contentLevel && key == "nodes") {
            if (nodesCut_) giveUp();
            return Pending::Nodes;
        }
        return Pending::None;
    }

    void startNodes() {
        inNodes_ = true;
        nodesCut_ = true;
        nodeState_ = NodeState::First;
        nodesStart_ = input_.consumed();
        window_.assign(1, '[');
    }

    void endNodes() {
        if (window_.size() > 1) readWindow();
        rest_.append(1, ']');
        inNodes_ = false;
    }

    // Inside the node list: records go into the window, separators are checked and dropped.
    const char* scanNodes(const char* p, const char* end) {
        if (nodeState_ != NodeState::Record) {
            p = skipJsonSpaces(p, end);
            if (p == end) return p;
            const char c = *p;
            if (nodeState_ == NodeState::After) {
                if (c == ']') {
                    endNodes();
                } else if (c == ',') {
                    nodeState_ = NodeState::Next;
                } else {
                    giveUp();
                }
                return p + 1;
            }
            if (c == ']' && nodeState_ == NodeState::First) {
                endNodes();
                return p + 1;
            }
            if (c != '{') giveUp();  // a record that is not an object, or a missing one
            if (window_.size() > 1) window_.append(1, ',');
            recordStart_ = window_.size();
            squeezeAt_ = kRecordSqueezeBytes;
            nodeState_ = NodeState::Record;
            record_ = RecordScanner();
        }
        if (!record_.inString() && isJsonSpace(*p)) {
            // A piece that goes on with whitespace in a record: the run is passed over whole.
            window_.append(1, ' ');
            p = skipJsonSpaces(p, end);
            if (p == end) return p;
        }
        const char* const from = p;
        p = record_.scan(p, end);
        window_.append(from, static_cast<std::size_t>(p - from));
        if (!record_.closed()) {
            if (window_.size() - recordStart_ > squeezeAt_) squeezeRecord();
            if (window_.size() - recordStart_ > kRecordLimit) giveUp();
            return p;
        }
        nodeState_ = NodeState::After;
        if (window_.size() >= kWindowBytes) readWindow();
        return p;
    }

    // Each run of whitespace outside strings in the record cut so far becomes one space.
    void squeezeRecord() {
        char* out = window_.data() + recordStart_;
        const char* p = out;
        const char* const end = window_.data() + window_.size();
        bool inString = false;
        bool escaped = false;
        while (p < end) {
            const char c = *p++;
            *out++ = c;
            if (inString) {
                inString = jsonStringGoesOn(c, escaped);
            } else if (c == '"') {
                inString = true;
            } else if (isJsonSpace(c)) {
                out[-1] = ' ';
                p = skipJsonSpaces(p, end);
            }
        }
        window_.resize(static_cast<std::size_t>(out - window_.data()));
        squeezeAt_ = std::max(kRecordSqueezeBytes, 2 * (window_.size() - recordStart_));
    }

    void readWindow() {
        window_.append(1, ']');
        windows_.read(window_, scene_, [this] {
            if (scene_.nodes.size() >= nodeRoom_) {
                nodeRoom_ = reserveNodeRoom(scene_, nodesStart_, input_.consumed(), input_.size());
            }
        });
        window_.assign(1, '[');
    }

    // The document without its node records: parsed and read as the full reader reads it.
    void readRest() {
        const json document = json::parse(rest_);
        rest_ = std::string();
        const json& content = document.at("content");
        if (!content.is_object()) giveUp();
        const json& nodes = content.at("nodes");
        if (!nodes.is_array() || !nodes.empty()) giveUp();
        scene_.rootId = jsonToUint64(content.at("rootId"));
        if (const auto source = content.find("sourceFile"); source != content.end()) {
            scene_.sourceFile = jsonToString(*source);
        }
        for (const SceneList list : {SceneList::LogVols, SceneList::Shapes, SceneList::Materials}) {
            readSceneListJson(content.at(sceneListKey(list)), list, scene_);
        }
    }

    JsonPieces& input_;
    semantic::Scene& scene_;

    std::string rest_;
    std::vector<char> open_;  // the containers open around the reader, outside the node list
    std::size_t contentDepth_ = 0;  // how many are open inside "content", or 0 outside it
    bool inString_ = false;
    bool escaped_ = false;
    std::array<char, 16> key_{};
    std::size_t keyLength_ = 0;
    bool keyEscaped_ = false;
    Pending pending_ = Pending::None;
    bool contentSeen_ = false;
    bool nodesCut_ = false;

    bool inNodes_ = false;
    NodeState nodeState_ = NodeState::First;
    RecordScanner record_;
    std::string window_;
    std::size_t recordStart_ = 0;
    std::size_t squeezeAt_ = kRecordSqueezeBytes;
    std::uint64_t nodesStart_ = 0;
    std::uint64_t nodeRoom_ = 0;
    WindowReader windows_;
};

}  // namespace

bool readSemanticJsonQuickly(JsonPieces& input, semantic::Scene& scene) {
    try {
        QuickReader(input, scene).run();
        return true;
    } catch (const GiveUp&) {
    } catch (const json::exception&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

}  // namespace quarvel::ir
