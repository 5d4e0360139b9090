/*
 * Composes fault messages from separately kept parts. A fault starts with the library's text and
 * the innermost key. Callers then add the outer key segments, the record and its start as the
 * exception travels up, and each step returns a new fault whose text is composed afresh from the
 * parts.
 */
#include "ir/json_fault.hpp"

#include "ir/json_numbers.hpp"

#include <fmt/format.h>

#include <utility>

namespace quarvel::ir {

JsonFault::JsonFault(const nlohmann::json::exception& cause, std::string_view key)
    : JsonFault(cause.id, Place{cause.what(), std::string(key), {}, {}}) {}

// The base class is built first, so text() reads `place` before the members below move its strings
// away.
JsonFault::JsonFault(int id, Place place)
    : nlohmann::json::exception(id, text(place).c_str()),
      reason_(std::move(place.reason)),
      keyPath_(std::move(place.keyPath)),
      record_(std::move(place.record)),
      start_(std::move(place.start)) {}

std::string JsonFault::text(const Place& place) {
    std::string text = place.reason;
    if (!place.record.empty()) text += "; in " + place.record;
    // With a record this gives "; in logVols[12] (id 13), key 'daughters[3].logVolId'", without
    // one "; at key 'content'".
    if (!place.keyPath.empty()) text += fmt::format("{} key '{}'", place.record.empty() ? "; at" : ",", place.keyPath);
    if (!place.start.empty()) text += "; the record begins at " + place.start;
    return text;
}

JsonFault JsonFault::within(std::string_view outer) const {
    std::string path(outer);
    // Segments arrive from the inside out, so the outer one goes in front. "daughters" before
    // "[3].logVolId" takes no dot, while "[3]" before "logVolId" does.
    if (!keyPath_.empty()) path += (keyPath_.front() == '[' ? "" : ".") + keyPath_;
    return JsonFault(id, Place{reason_, std::move(path), record_, start_});
}

JsonFault JsonFault::inRecord(std::string_view list, std::string_view index,
                              std::optional<std::uint64_t> recordIdValue) const {
    std::string record = fmt::format("{}{}", list, index);
    if (recordIdValue) record += fmt::format(" (id {})", *recordIdValue);
    return JsonFault(id, Place{reason_, keyPath_, std::move(record), start_});
}

JsonFault JsonFault::startingAt(std::uint64_t line, std::uint64_t column, std::uint64_t offset) const {
    return JsonFault(id, Place{reason_, keyPath_, record_,
                               fmt::format("line {}, column {} (byte offset {})", line, column, offset)});
}

std::string elementKey(std::size_t index) { return fmt::format("[{}]", index); }

std::optional<std::uint64_t> recordId(const nlohmann::json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto id = record.find("id");
    if (id == record.end()) return std::nullopt;
    try {
        return jsonToUint64(*id);
    } catch (const nlohmann::json::exception&) {
        // An unreadable id only drops the "(id ...)" part.
        return std::nullopt;
    }
}

}  // namespace quarvel::ir
