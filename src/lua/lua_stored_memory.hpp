#pragma once

// What the script functions keep outside the interpreter's heap (the model and the diagnostics),
// counted against the evaluation's memory cap at what it really takes, as the interpreter's own blocks
// are: every block at what malloc spends on it (mallocCost), a list at its capacity, and a
// list that grows with its old and new buffers together, checked before it grows. A value being built
// (a record's texts, predicate and extras) is counted as it grows, so that building it never passes
// the cap either, and uncounted again when it is dropped rather than stored.

#include "config/config_model.hpp"
#include "lua/lua_resources.hpp"

#include <quarvel/diagnostics.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::config {

// The bytes malloc spends on a block of `size` bytes: its chunk (header and rounding included), or the
// pages of the mapping it makes for a large block; 0 for size 0.
std::size_t mallocCost(std::size_t size) noexcept;

// Bytes a string made for a text of `size` bytes holds outside itself (none when the text fits in
// the string's own room).
std::size_t textCost(std::size_t size) noexcept;
// Bytes a string holds outside itself, at its capacity.
std::size_t textCost(const std::string& text) noexcept;
// The bytes of a list buffer of `capacity` elements of `elementSize` bytes.
std::size_t listCost(std::size_t capacity, std::size_t elementSize) noexcept;
// What the parts of a JSON value take outside the value itself: a string its own block and its text,
// an array its own block and its element buffer (of `elements` reserved), an object its own block,
// and each member of an object its tree node and the key's text.
std::size_t jsonStringCost(std::size_t size) noexcept;
std::size_t jsonArrayCost(std::size_t elements) noexcept;
std::size_t jsonObjectCost() noexcept;
std::size_t jsonMemberCost(std::size_t keySize) noexcept;
// Bytes a JSON value holds outside itself: the sum of the costs above over all its parts.
std::size_t jsonCost(const nlohmann::json& value) noexcept;

// Counts what was allocated and what was freed.
void countStorage(LuaResources& resources, std::size_t allocated, std::size_t freed) noexcept;

// Counts a list's new buffer in place of its old one, which was freed. malloc keeps a freed buffer
// below its mapping bound (which it raises up to 32 MiB as mapped blocks are freed) for later use,
// where a growing list never fits again: a large one is handed back to the system at once.
void countListGrowth(LuaResources& resources, std::size_t newBuffer, std::size_t oldBuffer) noexcept;

// Bytes counted for a value being built. Each addition is checked against the cap before it is
// counted (LuaMemoryExhausted); what is still held when this ends is uncounted, unless `keep` handed
// it to the stored value.
class PendingBytes {
public:
    explicit PendingBytes(LuaResources& resources) noexcept : resources_(resources) {}
    ~PendingBytes() { countStorage(resources_, 0, bytes_); }
    PendingBytes(const PendingBytes&) = delete;
    PendingBytes& operator=(const PendingBytes&) = delete;

    // Counts `bytes` about to be allocated; nothing is counted when they do not fit.
    void add(std::size_t bytes);
    // Uncounts `bytes` freed again.
    void release(std::size_t bytes) noexcept;
    // The value is finished and takes `bytes`: counts the difference (checked when it grows). What
    // was counted for parts that were dropped on the way is uncounted so.
    void settle(std::size_t bytes);
    // The value is stored: its bytes stay counted, as the model's.
    void keep() noexcept { bytes_ = 0; }

private:
    LuaResources& resources_;
    std::size_t bytes_ = 0;
};

// The capacity a full list takes when one more element is appended (as the standard library grows it).
constexpr std::size_t grownCapacity(std::size_t size) noexcept { return size + (size > 0 ? size : 1); }

// Appends a record whose own blocks `pending` counted while it was built. A full list's new buffer is
// checked against the cap beside the old one before it is made (LuaMemoryExhausted, with nothing
// appended), then counted in place of the old one.
template <class Record>
void storeRecord(LuaResources& resources, std::vector<Record>& list, Record&& record, PendingBytes& pending) {
    const std::size_t capacity = list.capacity();
    if (list.size() == capacity) requireMemory(resources, listCost(grownCapacity(capacity), sizeof(Record)));
    list.push_back(std::move(record));
    countListGrowth(resources, listCost(list.capacity(), sizeof(Record)), listCost(capacity, sizeof(Record)));
    pending.keep();
}

// The diagnostics of an evaluation, counted as they are stored. While the list is full, the buffer
// its next diagnostic will need is counted as well, so that the failure of a run always has room: it
// is recorded when the memory is spent, and the list must not then grow past the cap.
class CountedDiagnostics {
public:
    explicit CountedDiagnostics(LuaResources& resources) noexcept : resources_(resources) {}

    // For the script functions: LuaMemoryExhausted, with nothing recorded, when the diagnostic does
    // not fit under the cap.
    void warn(std::string_view code, std::string_view message, std::string_view context);
    void error(std::string_view code, std::string_view message, std::string_view context);
    // The failure of a run, recorded whether it fits or not: it is what the caller must learn.
    void failure(std::string_view code, std::string_view message, std::string_view context);

    // The list, moved out once the evaluation is over.
    [[nodiscard]] DiagnosticList take() noexcept { return std::move(list_); }

private:
    void record(Diagnostic::Severity severity, std::string_view code, std::string_view message,
                std::string_view context, bool checked);

    LuaResources& resources_;
    DiagnosticList list_;
    std::size_t reserved_ = 0;  // the buffer of the next growth, while the list is full
};

// What a stored record holds outside itself.
std::size_t recordCost(const MaterialDef& material) noexcept;
std::size_t recordCost(const SelectionRule& rule);
std::size_t recordCost(const Rule& rule);
std::size_t exportEntryCost(const std::string& format, const ExportEntry& entry) noexcept;

}  // namespace quarvel::config
