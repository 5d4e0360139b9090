#include "ir/obj_exporter.hpp"

#include "ir/dense_map.hpp"
#include "ir/output_file.hpp"
#include "ir/shortest_float.hpp"
#include "ir/written_material.hpp"

#include <quarvel/diagnostics.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarvel::ir {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = std::size_t{1} << 18;
// Room for the longest line of numbers: a face of three 20-digit index pairs.
constexpr std::size_t kLongestNumberLine = 160;

[[noreturn]] void fail(const fs::path& context, std::string message) {
    throw Error("QV0600", std::move(message), context.string());
}

// Text gathered in memory and handed to the file in large pieces. Lines of numbers are printed straight
// into the buffer: `room` gives space for one, `advance` takes what was printed.
class TextOutput {
public:
    explicit TextOutput(const fs::path& path) : path_(path), file_(open(path)), buffer_(kBufferSize) {}

    void text(std::string_view text) {
        while (!text.empty()) {
            if (used_ == buffer_.size()) flush();
            const std::size_t n = std::min(text.size(), buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, text.data(), n);
            used_ += n;
            text.remove_prefix(n);
        }
    }

    char* room() {
        if (buffer_.size() - used_ < kLongestNumberLine) flush();
        return buffer_.data() + used_;
    }
    void advance(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }

    void close() {
        flush();
        try {
            file_->close();
        } catch (const std::runtime_error& e) {
            fail(path_, e.what());
        }
    }

private:
    static std::optional<OutputFile> open(const fs::path& path) {
        try {
            return std::optional<OutputFile>(std::in_place, path);
        } catch (const OutputFile::OpenFailure& e) {
            fail(path, fmt::format("failed to open '{}' for writing: {}", path.string(), e.reason()));
        }
    }

    void flush() {
        try {
            file_->write(buffer_.data(), used_);
        } catch (const std::runtime_error& e) {
            fail(path_, e.what());
        }
        used_ = 0;
    }

    fs::path path_;
    std::optional<OutputFile> file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Both paths lead to one file: the same text, or (when both exist) the same file through links or a
// case-insensitive file system.
bool sameFile(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// A line break inside a name would end the statement and start another of the name's choosing.
std::string oneLine(std::string name) {
    std::replace(name.begin(), name.end(), '\r', ' ');
    std::replace(name.begin(), name.end(), '\n', ' ');
    return name;
}

using Vec3 = std::array<float, 3>;

// World position times the unit scale, each product and sum rounded to single precision in this order.
Vec3 placed(const render::Matrix4f& w, const Vec3& p, float s) {
    const auto [x, y, z] = p;
    return {((x * w[0] + y * w[4]) + (z * w[8] + w[12])) * s, ((x * w[1] + y * w[5]) + (z * w[9] + w[13])) * s,
            ((x * w[2] + y * w[6]) + (z * w[10] + w[14])) * s};
}

// The inverse transpose of the world matrix's upper-left 3x3 block, row-major: its cofactor matrix
// divided by its determinant. When the division overflows or the block is singular, the cofactors alone
// (with the determinant's sign) give the same directions once normalised.
std::array<float, 9> normalMatrix(const render::Matrix4f& w) {
    const float a00 = w[0], a10 = w[1], a20 = w[2];
    const float a01 = w[4], a11 = w[5], a21 = w[6];
    const float a02 = w[8], a12 = w[9], a22 = w[10];
    std::array<float, 9> c = {
        a11 * a22 - a12 * a21, a12 * a20 - a10 * a22, a10 * a21 - a11 * a20,
        a02 * a21 - a01 * a22, a00 * a22 - a02 * a20, a01 * a20 - a00 * a21,
        a01 * a12 - a02 * a11, a02 * a10 - a00 * a12, a00 * a11 - a01 * a10,
    };
    const float det = a00 * c[0] + a01 * c[1] + a02 * c[2];
    std::array<float, 9> divided;
    for (std::size_t i = 0; i < 9; ++i) divided[i] = c[i] / det;
    if (std::all_of(divided.begin(), divided.end(), [](float v) { return std::isfinite(v); })) return divided;
    if (det < 0) {
        for (float& v : c) v = -v;
    }
    return c;
}

// Unit length; a zero (or non-finite) vector is written as zero. Vectors too small or too large to square
// in single precision are rescaled by their largest component first.
Vec3 normalised(Vec3 v) {
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0) || !std::isfinite(length) || length < 1e-18f) {
        const float largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
        if (!(largest > 0) || !std::isfinite(largest)) return {0, 0, 0};
        for (float& c : v) c /= largest;
        length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
    return {v[0] / length, v[1] / length, v[2] / length};
}

Vec3 turned(const std::array<float, 9>& m, const Vec3& n) {
    return {m[0] * n[0] + m[1] * n[1] + m[2] * n[2], m[3] * n[0] + m[4] * n[1] + m[5] * n[2],
            m[6] * n[0] + m[7] * n[1] + m[8] * n[2]};
}

// One line at `out`: the tag, then each number after a space. Numbers are the shortest text that reads
// back to the same single-precision value: no digit of a thin part's coordinates is lost, and 0.8 stays
// 0.8.
char* numberLine(char* out, std::string_view tag, std::initializer_list<float> values) {
    for (const char c : tag) *out++ = c;
    for (const float v : values) {
        *out++ = ' ';
        out = printShortest(out, v);
    }
    *out++ = '\n';
    return out;
}

// Lines of three numbers by the vector they were made from, for the object being written: tessellated
// faces have corners of their own, so one position or normal comes back in every face that meets there,
// and its line is copied instead of being made again.
class LineCache {
public:
    LineCache() : lines_(kLines) {}

    // Lines of earlier objects no longer count.
    void nextObject() { ++object_; }

    // The line for `source` at `out`: copied when known, otherwise made by `make` (which prints it at
    // `out` and returns its end). `out` has room for kLongestNumberLine bytes.
    template <class Make>
    char* put(char* out, const Vec3& source, Make&& make) {
        const std::array<std::uint32_t, 3> key = {std::bit_cast<std::uint32_t>(source[0]),
                                                  std::bit_cast<std::uint32_t>(source[1]),
                                                  std::bit_cast<std::uint32_t>(source[2])};
        Line& line = lines_[slot(key)];
        if (line.object == object_ && line.key[0] == key[0] && line.key[1] == key[1] && line.key[2] == key[2]) {
            std::memcpy(out, line.text.data(), line.text.size());  // whole: a copy of known length is a few moves
            return out + line.length;
        }
        char* const end = make(out);
        const auto length = static_cast<std::size_t>(end - out);
        if (length <= line.text.size()) {
            line.key = key;
            line.object = object_;
            line.length = static_cast<std::uint8_t>(length);
            std::memcpy(line.text.data(), out, line.text.size());
        }
        return end;
    }

private:
    static constexpr int kSlotBits = 12;
    static constexpr std::size_t kLines = std::size_t{1} << kSlotBits;
    struct Line {
        std::uint64_t object = 0;  // 0: empty
        std::array<std::uint32_t, 3> key{};
        std::uint8_t length = 0;
        std::array<char, 43> text{};  // holds the lines of most numbers; longer ones are made each time
    };

    static std::size_t slot(const std::array<std::uint32_t, 3>& key) {
        const std::uint64_t h = key[0] * 0x9E3779B97F4A7C15ull ^ key[1] * 0xC2B2AE3D27D4EB4Full ^
                                key[2] * 0x165667B19E3779F9ull;
        return static_cast<std::size_t>(h >> (64 - kSlotBits));
    }

    std::vector<Line> lines_;
    std::uint64_t object_ = 1;
};

void writeMaterials(const render::Scene& scene, TextOutput& mtl, DenseMap<std::uint64_t, std::string>& names) {
    mtl.text("# Generated by quarvel\n\n");
    for (const auto& [key, source] : scene.materials) {
        const render::Material m = writtenMaterial(source);
        std::string name = oneLine(m.name);
        mtl.text("newmtl ");
        mtl.text(name);
        mtl.text("\n");
        const auto& c = m.baseColorFactor;
        mtl.advance(numberLine(mtl.room(), "Kd", {c[0], c[1], c[2]}));
        mtl.advance(numberLine(mtl.room(), "Ks", {m.metallicFactor, m.metallicFactor, m.metallicFactor}));
        if (c[3] < 1.0f) mtl.advance(numberLine(mtl.room(), "d", {c[3]}));
        const auto& e = m.emissiveFactor;
        if (e[0] != 0 || e[1] != 0 || e[2] != 0) mtl.advance(numberLine(mtl.room(), "Ke", {e[0], e[1], e[2]}));
        mtl.text("\n");
        names.try_emplace(m.id, std::move(name));
    }
}

// The decimal texts of one object's vertex numbers, printed once: a face names each corner twice, and
// neighbouring faces share corners. Numbers beyond the table (an object of very many vertices, or an
// index past its vertices) are printed where they stand.
class VertexNumbers {
public:
    void countFrom(std::uint64_t first, std::size_t count) {
        first_ = first;
        texts_.resize(std::min(count, kMostTexts));
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            Text& text = texts_[i];
            text.length = static_cast<std::uint8_t>(print(text.digits.data(), first + i) - text.digits.data());
        }
    }

    // The number of vertex `index` of the object (counted from 0).
    char* put(char* out, std::uint32_t index) const {
        if (index >= texts_.size()) return print(out, first_ + index);
        const Text& text = texts_[index];
        std::memcpy(out, text.digits.data(), text.digits.size());  // whole: a copy of known length is a few moves
        return out + text.length;
    }

private:
    static constexpr std::size_t kMostTexts = std::size_t{1} << 16;
    struct Text {
        std::array<char, 23> digits{};
        std::uint8_t length = 0;
    };

    static char* print(char* out, std::uint64_t value) { return std::to_chars(out, out + 20, value).ptr; }

    std::uint64_t first_ = 0;
    std::vector<Text> texts_;
};

class ObjectWriter {
public:
    ObjectWriter(TextOutput& obj, const DenseMap<std::uint64_t, std::string>& materialNames, float scale)
        : obj_(obj), materialNames_(materialNames), scale_(scale) {}

    // Breadth-first from the root, each node once, so repeated children and cycles end.
    void writeNodes(const render::Scene& scene) {
        if (!scene.nodes.contains(scene.rootId)) return;
        DenseSet<std::uint64_t> handled;
        std::vector<std::uint64_t> queue{scene.rootId};
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const auto found = scene.nodes.find(queue[head]);
            if (found == scene.nodes.end() || !handled.insert(found->first).second) continue;
            const render::Node& node = found->second;
            for (const auto& binding : node.meshBindings) {
                const auto mesh = scene.meshAssets.find(binding.meshId);
                if (mesh == scene.meshAssets.end() || mesh->second.vertices.empty()) continue;
                writeObject(node, mesh->second, binding.materialId);
            }
            queue.insert(queue.end(), node.children.begin(), node.children.end());
        }
    }

private:
    void writeObject(const render::Node& node, const render::MeshAsset& mesh, std::uint64_t materialId) {
        obj_.text("o ");
        obj_.text(oneLine(node.name));
        obj_.text("\n");
        const auto material = materialNames_.find(materialId);
        if (material != materialNames_.end()) {
            obj_.text("usemtl ");
            obj_.text(material->second);
            obj_.text("\n");
        }

        const render::Matrix4f& w = node.worldTransform;
        positions_.nextObject();
        for (const auto& vertex : mesh.vertices) {
            obj_.advance(positions_.put(obj_.room(), vertex.position, [&](char* out) {
                const Vec3 p = placed(w, vertex.position, scale_);
                return numberLine(out, "v", {p[0], p[1], p[2]});
            }));
        }
        const std::array<float, 9> normals = normalMatrix(w);
        normals_.nextObject();
        for (const auto& vertex : mesh.vertices) {
            obj_.advance(normals_.put(obj_.room(), vertex.normal, [&](char* out) {
                const Vec3 n = normalised(turned(normals, vertex.normal));
                return numberLine(out, "vn", {n[0], n[1], n[2]});
            }));
        }
        numbers_.countFrom(writtenVertices_ + 1, mesh.vertices.size());  // OBJ indices count from 1 across the file
        for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
            char* at = obj_.room();
            *at++ = 'f';
            for (std::size_t k = 0; k < 3; ++k) {
                *at++ = ' ';
                at = numbers_.put(at, mesh.indices[i + k]);
                *at++ = '/';
                *at++ = '/';
                at = numbers_.put(at, mesh.indices[i + k]);
            }
            *at++ = '\n';
            obj_.advance(at);
        }
        obj_.text("\n");
        writtenVertices_ += mesh.vertices.size();
    }

    TextOutput& obj_;
    const DenseMap<std::uint64_t, std::string>& materialNames_;
    const float scale_;
    LineCache positions_;
    LineCache normals_;
    VertexNumbers numbers_;
    std::uint64_t writtenVertices_ = 0;
};

}  // namespace

void ObjExporter::write(const render::Scene& scene, const fs::path& path, const ExportOptions& options) const {
    if (!options.bake_unit_scale) {
        fail(path, "OBJ export requires bake_unit_scale = true (OBJ has no scene graph for root scaling)");
    }
    requireUsableUnitScale(options, path);
    const fs::path mtlPath = path.parent_path() / (path.stem().string() + ".mtl");
    const auto refuseSameFile = [&] {
        if (sameFile(path, mtlPath)) {
            fail(path, fmt::format("OBJ output '{}' and its MTL file '{}' are the same file", path.string(),
                                   mtlPath.string()));
        }
    };
    refuseSameFile();
    TextOutput obj(path);
    refuseSameFile();  // now that the .obj file exists, links and case folding show too
    TextOutput mtl(mtlPath);

    obj.text("# Generated by quarvel\nmtllib ");
    obj.text(mtlPath.filename().string());
    obj.text("\n\n");
    DenseMap<std::uint64_t, std::string> materialNames;
    writeMaterials(scene, mtl, materialNames);
    ObjectWriter(obj, materialNames, static_cast<float>(options.unit_scale)).writeNodes(scene);
    mtl.close();
    obj.close();
}

}  // namespace quarvel::ir
