#include "lua/lua_stored_memory.hpp"

#include "config/predicate_expression.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include <malloc.h>
#include <unistd.h>

namespace quarvel::config {
namespace {

// The longest text a string holds in its own room (libstdc++'s short-string buffer).
constexpr std::size_t kShortTextCapacity = 15;

// A tree node of the standard library's maps: its colour and three links before the value.
template <class Value>
constexpr std::size_t treeNodeBytes() {
    return 4 * sizeof(void*) + sizeof(Value);
}

using JsonMember = nlohmann::json::object_t::value_type;

// Freed list buffers from this size on are handed back to the system at once.
constexpr std::size_t kReturnFreedBufferBytes = std::size_t{1} << 20;

// A predicate's own variant lies inside its record; its nodes and texts outside.
std::size_t predicateCost(const PredicateExpr& predicate) {
    return predicateFootprint(predicate) - sizeof(PredicateExpr);
}

// malloc's chunks on 64-bit glibc: the size field before the block, 16-byte rounding, 32 bytes at least.
constexpr std::size_t kChunkHeader = sizeof(std::size_t);
constexpr std::size_t kChunkAlignment = 16;
constexpr std::size_t kMinimumChunk = 32;
// Blocks from this size on malloc maps on its own (its default; it may raise the bound later, and a
// block below it then takes a chunk, which costs less than the pages counted), with a two-word header.
constexpr std::size_t kMallocMappedBytes = std::size_t{128} << 10;
constexpr std::size_t kMappedChunkHeader = 2 * sizeof(std::size_t);

std::size_t roundUp(std::size_t value, std::size_t to) noexcept { return (value + to - 1) / to * to; }

}  // namespace

std::size_t mallocCost(std::size_t size) noexcept {
    if (size == 0) return 0;
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (size >= kMallocMappedBytes) return roundUp(kMappedChunkHeader + size, page);
    return std::max(kMinimumChunk, roundUp(size + kChunkHeader, kChunkAlignment));
}

std::size_t textCost(std::size_t size) noexcept {
    return size > kShortTextCapacity ? mallocCost(size + 1) : 0;
}

std::size_t textCost(const std::string& text) noexcept { return textCost(text.capacity()); }

std::size_t listCost(std::size_t capacity, std::size_t elementSize) noexcept {
    return mallocCost(capacity * elementSize);
}

std::size_t jsonStringCost(std::size_t size) noexcept {
    return mallocCost(sizeof(nlohmann::json::string_t)) + textCost(size);
}

std::size_t jsonArrayCost(std::size_t elements) noexcept {
    return mallocCost(sizeof(nlohmann::json::array_t)) + listCost(elements, sizeof(nlohmann::json));
}

std::size_t jsonObjectCost() noexcept { return mallocCost(sizeof(nlohmann::json::object_t)); }

std::size_t jsonMemberCost(std::size_t keySize) noexcept {
    return mallocCost(treeNodeBytes<JsonMember>()) + textCost(keySize);
}

// Nesting is bounded by the converter (kMaxExtrasDepth), so the recursion is too.
std::size_t jsonCost(const nlohmann::json& value) noexcept {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            return jsonStringCost(value.get_ref<const nlohmann::json::string_t&>().capacity());
        case nlohmann::json::value_t::array: {
            const auto& elements = value.get_ref<const nlohmann::json::array_t&>();
            std::size_t bytes = jsonArrayCost(elements.capacity());
            for (const auto& element : elements) bytes += jsonCost(element);
            return bytes;
        }
        case nlohmann::json::value_t::object: {
            std::size_t bytes = jsonObjectCost();
            for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
                bytes += jsonMemberCost(key.capacity()) + jsonCost(member);
            }
            return bytes;
        }
        default:
            return 0;
    }
}

void countStorage(LuaResources& resources, std::size_t allocated, std::size_t freed) noexcept {
    resources.memoryUsed += allocated;
    resources.memoryUsed -= std::min(freed, resources.memoryUsed);
    resources.memoryPeak = std::max(resources.memoryPeak, resources.memoryUsed);
}

void countListGrowth(LuaResources& resources, std::size_t newBuffer, std::size_t oldBuffer) noexcept {
    countStorage(resources, newBuffer, oldBuffer);
    if (newBuffer != oldBuffer && oldBuffer >= kReturnFreedBufferBytes) ::malloc_trim(0);
}

void PendingBytes::add(std::size_t bytes) {
    requireMemory(resources_, bytes);
    countStorage(resources_, bytes, 0);
    bytes_ += bytes;
}

void PendingBytes::release(std::size_t bytes) noexcept {
    bytes = std::min(bytes, bytes_);
    countStorage(resources_, 0, bytes);
    bytes_ -= bytes;
}

void PendingBytes::settle(std::size_t bytes) {
    if (bytes > bytes_) {
        add(bytes - bytes_);
    } else {
        release(bytes_ - bytes);
    }
}

void CountedDiagnostics::warn(std::string_view code, std::string_view message, std::string_view context) {
    record(Diagnostic::Severity::Warning, code, message, context, true);
}

void CountedDiagnostics::error(std::string_view code, std::string_view message, std::string_view context) {
    record(Diagnostic::Severity::Error, code, message, context, true);
}

void CountedDiagnostics::failure(std::string_view code, std::string_view message, std::string_view context) {
    record(Diagnostic::Severity::Error, code, message, context, false);
}

void CountedDiagnostics::record(Diagnostic::Severity severity, std::string_view code, std::string_view message,
                                std::string_view context, bool checked) {
    const auto bufferCost = [](std::size_t capacity) { return listCost(capacity, sizeof(Diagnostic)); };
    // A full list's growth is reserved already: what must fit is the texts, and the reserve for the
    // growth after this one when this diagnostic fills the list.
    const std::size_t size = list_.size();
    const std::size_t capacity = list_.items().capacity();
    if (checked) {
        const std::size_t grown = size == capacity ? grownCapacity(capacity) : capacity;
        const std::size_t nextReserve = size + 1 == grown ? bufferCost(grownCapacity(grown)) : 0;
        requireMemory(resources_, textCost(code.size()) + textCost(message.size()) + textCost(context.size()) +
                                      nextReserve);
    }
    list_.add(Diagnostic{severity, std::string(code), std::string(message), std::string(context)});
    const Diagnostic& stored = list_.items().back();
    const std::size_t newCapacity = list_.items().capacity();
    const std::size_t reserve = list_.size() == newCapacity ? bufferCost(grownCapacity(newCapacity)) : 0;
    countStorage(resources_, reserve + textCost(stored.code) + textCost(stored.message) + textCost(stored.context),
                 reserved_);
    countListGrowth(resources_, bufferCost(newCapacity), bufferCost(capacity));
    reserved_ = reserve;
}

std::size_t recordCost(const MaterialDef& material) noexcept { return textCost(material.name); }

std::size_t recordCost(const SelectionRule& rule) {
    return (rule.scope ? textCost(*rule.scope) : 0) + predicateCost(rule.predicate);
}

std::size_t recordCost(const Rule& rule) {
    return (rule.match ? predicateCost(*rule.match) : 0) + (rule.material ? textCost(*rule.material) : 0) +
           (rule.extras ? jsonCost(*rule.extras) : 0);
}

std::size_t exportEntryCost(const std::string& format, const ExportEntry& entry) noexcept {
    const auto* gltf = std::get_if<GltfExportEntry>(&entry);
    return mallocCost(treeNodeBytes<std::pair<const std::string, ExportEntry>>()) + textCost(format) +
           (gltf && gltf->sceneNameSeparator ? textCost(*gltf->sceneNameSeparator) : 0);
}

}  // namespace quarvel::config
