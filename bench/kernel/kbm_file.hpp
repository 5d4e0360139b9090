#pragma once

// The mesh files of the kernel benchmarks (KBM1, little-endian): "KBM1", a count of meshes, then per mesh
// its vertex and triangle counts, float xyz per vertex and three uint32 corners per triangle.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

struct KbmMesh {
    std::vector<float> v;     // x, y, z per vertex
    std::vector<uint32_t> t;  // three corners per triangle
};

inline std::vector<KbmMesh> readKbm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    char magic[4];
    uint32_t n = 0;
    in.read(magic, 4);
    in.read(reinterpret_cast<char*>(&n), 4);
    if (!in || std::memcmp(magic, "KBM1", 4) != 0) throw std::runtime_error("not KBM1");
    std::vector<KbmMesh> out(n);
    for (auto& a : out) {
        uint32_t nv = 0, nt = 0;
        in.read(reinterpret_cast<char*>(&nv), 4);
        in.read(reinterpret_cast<char*>(&nt), 4);
        a.v.resize(size_t(nv) * 3);
        a.t.resize(size_t(nt) * 3);
        in.read(reinterpret_cast<char*>(a.v.data()), std::streamsize(a.v.size() * 4));
        in.read(reinterpret_cast<char*>(a.t.data()), std::streamsize(a.t.size() * 4));
        if (!in) throw std::runtime_error("truncated");
    }
    return out;
}

inline void writeKbm(const std::string& path, const std::vector<KbmMesh>& meshes) {
    std::ofstream o(path, std::ios::binary);
    const uint32_t n = uint32_t(meshes.size());
    o.write("KBM1", 4);
    o.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& a : meshes) {
        const uint32_t nv = uint32_t(a.v.size() / 3), nt = uint32_t(a.t.size() / 3);
        o.write(reinterpret_cast<const char*>(&nv), 4);
        o.write(reinterpret_cast<const char*>(&nt), 4);
        o.write(reinterpret_cast<const char*>(a.v.data()), std::streamsize(a.v.size() * 4));
        o.write(reinterpret_cast<const char*>(a.t.data()), std::streamsize(a.t.size() * 4));
    }
}
