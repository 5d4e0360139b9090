#include "ir/flatbuffer_importer.hpp"

#include "config/read_file_bytes.hpp"
#include "ir/node_tree_links.hpp"
#include "ir/read_budget.hpp"
#include "ir/scene_operations.hpp"
#include "ir/semantic_buffer_reader.hpp"
#include "ir/semantic_buffer_writer.hpp"
#include "ir/zstd_codec.hpp"

#include <fmt/format.h>

#include <exception>
#include <vector>

namespace quarvel::ir {
namespace {

ImportResult importBuffer(const std::uint8_t* data, std::size_t size) {
    ImportResult result;
    result.scene = deserializeSemanticBuffer(data, size);
    // The form stores parents only, so its lists agree with them; a root or a parent row that names no
    // node is still possible.
    result.diagnostics = semantic::reconcileNodeLinks(result.scene);
    // The read bound already counted the paths, within what the buffer may build in all.
    semantic::computeWorldTransformsAndPaths(result.scene, readBound(size));
    return result;
}

// Inflated whole (the buffer is read in place), after its first bytes are seen to begin a buffer.
InflatedBytes inflateBuffer(ZstdReader& reader) {
    return inflateZstd(reader, ContentStart{kSemanticBufferStartBytes, checkSemanticBufferStart});
}

[[noreturn]] void failLoad(std::string_view name, const std::exception& e) {
    throw Error("QV0100", fmt::format("failed to load FlatBuffer '{}': {}", name, e.what()), std::string(name));
}

}  // namespace

ImportResult FlatBufferImporter::load(const std::filesystem::path& path) const {
    try {
        if (!hasZstExtension(path)) {
            const std::vector<std::uint8_t> bytes = readFileBytes(path);
            return importBuffer(bytes.data(), bytes.size());
        }
        ZstdReader reader(path, kMaxSemanticBufferBytes);
        const InflatedBytes content = inflateBuffer(reader);
        return importBuffer(content.data(), content.size());
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        failLoad(path.string(), e);
    }
}

ImportResult FlatBufferImporter::loadBytes(std::string_view name, const std::uint8_t* data, std::size_t size) {
    try {
        if (hasZstExtension(std::filesystem::path(name))) {
            ZstdReader reader(data, size, kMaxSemanticBufferBytes);
            const InflatedBytes content = inflateBuffer(reader);
            return importBuffer(content.data(), content.size());
        }
        return importBuffer(data, size);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        failLoad(name, e);
    }
}

}  // namespace quarvel::ir
