#pragma once

// Where a fault in a semantic JSON document lies. A scene of thousands of records that fails with the
// JSON library's bare text ("key 'materialId' not found") leaves the reader to search for it; a fault is
// therefore carried up with its place: the key path inside the record ("daughters[3].logVolId"), the
// record (its list, its position there and its id), and, where the text is read as it streams in, the
// line, column and byte offset at which the record begins. It stays a JSON library exception with the
// library's id, so whoever catches those still does; its text is the library's followed by the place.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::ir {

class JsonFault : public nlohmann::json::exception {
public:
    // A fault of the JSON library met while reading the value of `key`.
    JsonFault(const nlohmann::json::exception& cause, std::string_view key);

    // The same fault inside `outer`: a key ("daughters") or an element ("[3]").
    [[nodiscard]] JsonFault within(std::string_view outer) const;
    // The same fault in the record at `index` ("[12]", or "[\"name\"]" for a list given as an object) of
    // the list `list`, with the record's id when it has a readable one.
    [[nodiscard]] JsonFault inRecord(std::string_view list, std::string_view index,
                                     std::optional<std::uint64_t> recordIdValue) const;
    // The same fault with where its record begins in the text.
    [[nodiscard]] JsonFault startingAt(std::uint64_t line, std::uint64_t column, std::uint64_t offset) const;

    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
    [[nodiscard]] const std::string& keyPath() const noexcept { return keyPath_; }

private:
    struct Place {
        std::string reason;   // the JSON library's text
        std::string keyPath;  // inside the record, or from "content" outside one
        std::string record;   // "logVols[12] (id 13)"
        std::string start;    // "line 80, column 5 (byte offset 5234)"
    };
    explicit JsonFault(int id, Place place);
    static std::string text(const Place& place);

    std::string reason_;
    std::string keyPath_;
    std::string record_;
    std::string start_;
};

// Runs `read` for the value of `key` (or the element "[i]"), placing any JSON fault there.
template <class Read>
decltype(auto) readingKey(std::string_view key, Read&& read) {
    try {
        return read();
    } catch (const JsonFault& fault) {
        throw fault.within(key);
    } catch (const nlohmann::json::exception& e) {
        throw JsonFault(e, key);
    }
}

// "[i]", the key segment of an array element.
std::string elementKey(std::size_t index);

// Runs `read` for the element `index` of an array, placing any JSON fault there.
template <class Read>
decltype(auto) readingElement(std::size_t index, Read&& read) {
    try {
        return read();
    } catch (const JsonFault& fault) {
        throw fault.within(elementKey(index));
    } catch (const nlohmann::json::exception& e) {
        throw JsonFault(e, elementKey(index));
    }
}

// The id of a record when it holds one that reads as an id; nothing otherwise.
std::optional<std::uint64_t> recordId(const nlohmann::json& record);

}  // namespace quarvel::ir
