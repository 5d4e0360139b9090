// Any bytes as a binary semantic scene, read as the public API reads bytes: a scene or a coded Error,
// within the read bound.

#include "ir/flatbuffer_importer.hpp"

#include <quarvel/diagnostics.hpp>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)quarvel::ir::FlatBufferImporter::loadBytes("<memory>.qvb", data, size);
    } catch (const quarvel::Error&) {
    }
    return 0;
}
