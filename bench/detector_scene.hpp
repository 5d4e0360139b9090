/*
 * Builds a table of shared volumes first and then expands it into the node tree, so memory follows
 * the table while the file follows the nodes. Writer's constructor fills the material, shape and
 * volume tables and counts the nodes under each volume; write() then prints them through one text
 * buffer. Ids are 1-based table positions, and the subtree counts let a node name its children
 * before they are printed. Tags come from a Context handed down the recursion. The configuration
 * at the end matches the names and tags produced here.
 */
#pragma once

// A detector-like semantic scene of about a given number of nodes, written straight to a JSON file in the
// form the library's own writer prints (compact, keys in byte order), without holding the scene in memory.
//
// world
//   barrel (tube) - 16 sectors (phi segments, turned about z) - 8 modules each (one volume per ring)
//     module: a frame (box minus a window), 4 bolts, 6 layers of cells, each cell holding a sensor
//   2 endcaps (polycone; the second flipped) - a support ring (union), a flange (intersection) and
//     24 petals (turned about z) of crystals in 24 rows (one volume per row)
//   beam pipe (polycone)
// Cells, crystals and modules carry tags (subdetector, sector, layer, petal); the logical volumes list
// the same placements as daughters, as a converted geometry description does.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::bench {

// `nodes` counts the expanded tree, while volumes, shapes and materials count shared table
// entries.
struct DetectorSceneStats {
    std::uint64_t nodes = 0;
    std::uint64_t volumes = 0;
    std::uint64_t shapes = 0;
    std::uint64_t materials = 0;
    std::uint64_t bytes = 0;
};

namespace detector_scene {

using Matrix = std::array<double, 16>;

inline Matrix identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Column-major: elements 0 to 2 are the image of the x axis, and 12 to 14 hold the shift.
inline Matrix placed(double x, double y, double z) {
    Matrix m = identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// A point is turned first and then shifted by x, y, z as given; the shift itself is not turned. A
// quarter turn takes (1, 0, 0) to (0, 1, 0) plus the shift.
inline Matrix turnedZ(double angle, double x = 0, double y = 0, double z = 0) {
    Matrix m = placed(x, y, z);
    m[0] = std::cos(angle);
    m[1] = std::sin(angle);
    m[4] = -std::sin(angle);
    m[5] = std::cos(angle);
    return m;
}

// What a placement tells its subtree's tags.
enum class Role { None, Sector, Module, Layer, Petal };

// One daughter in its mother's frame. `volume` is a 1-based id, and `index` is the number that
// `role` puts into the Context.
struct Placement {
    std::string name;
    std::uint64_t volume;
    Matrix transform;
    Role role = Role::None;
    int index = 0;
};

// Which tags the nodes placing a volume carry.
enum class Tagging { None, BarrelModule, BarrelCell, Crystal };

// Described once and placed many times, so a change here shows in each node that places it.
struct Volume {
    std::string name;
    std::uint64_t shape;
    std::uint64_t material;
    std::vector<Placement> daughters;
    Tagging tagging = Tagging::None;
    std::uint64_t subtreeNodes = 0;  // this volume's node and everything below it
};

// Indices collected on the path from the world down to the current node.
struct Context {
    int sector = 0, module = 0, layer = 0, petal = 0;
};

// Numbers as the library's writer prints them: integral values keep a ".0".
inline void number(std::string& out, double v) {
    // The search starts at this number's first character, as earlier text in `out` may hold a dot.
    // 2 becomes 2.0, while 0.5 and 1e+20 stay as they are; the n in the set catches nan and inf.
    const std::size_t at = out.size();
    fmt::format_to(std::back_inserter(out), "{}", v);
    if (out.find_first_of(".eEn", at) == std::string::npos) out += ".0";
}

inline void transformKeys(std::string& out, const Matrix& m) {
    // The 3x3 part column by column, leaving out elements 3, 7 and 11.
    static constexpr std::array<int, 9> rotation{0, 1, 2, 4, 5, 6, 8, 9, 10};
    const Matrix id = identity();
    bool turned = false;
    // An exact comparison is enough: unturned matrices hold literal zeros and ones, and turnedZ(0)
    // gives at worst -0.0, which equals 0. So sector_00 gets no "locRot".
    for (const int e : rotation) turned = turned || m[e] != id[e];
    if (turned) {
        // Each key brings its own leading comma. That suits writeNode, where "id" comes before it;
        // writeVolume has to strip the first one.
        out += R"(,"locRot":[)";
        for (std::size_t i = 0; i < rotation.size(); ++i) {
            if (i > 0) out += ',';
            number(out, m[rotation[i]]);
        }
        out += ']';
    }
    if (m[12] != 0 || m[13] != 0 || m[14] != 0) {
        out += R"(,"locTrl":[)";
        number(out, m[12]);
        out += ',';
        number(out, m[13]);
        out += ',';
        number(out, m[14]);
        out += ']';
    }
}

class Writer {
public:
    // The file is opened first, so a path that cannot be created fails before any design work.
    // When this returns, the tables and subtree counts are complete, as write() needs.
    Writer(const std::filesystem::path& path, std::uint64_t targetNodes) : file_(std::fopen(path.c_str(), "wb")) {
        if (file_ == nullptr) throw std::runtime_error("cannot create " + path.string());
        design(targetNodes);
    }
    ~Writer() {
        if (file_ != nullptr) std::fclose(file_);
    }
    // A copy would close the same FILE twice.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // To be called once, since it closes the file. The sections are printed in the byte order of
    // their keys, so a new one must go in its sorted place.
    DetectorSceneStats write() {
        out_ += R"({"content":{"logVols":[)";
        for (std::size_t i = 0; i < volumes_.size(); ++i) writeVolume(i);
        out_ += R"(],"materials":[)";
        for (std::size_t i = 0; i < materials_.size(); ++i) {
            if (i > 0) out_ += ',';
            out_ += materials_[i];
        }
        out_ += R"(],"nodes":[)";
        // Ids are handed out from 1 and the world comes first, which makes the fixed "rootId":1
        // below correct.
        std::uint64_t next = 1;
        writeNode(next, world_, "world", identity(), 0, Context{});
        out_ += R"(],"rootId":1,"shapes":[)";
        for (std::size_t i = 0; i < shapes_.size(); ++i) {
            if (i > 0) out_ += ',';
            out_ += shapes_[i];
        }
        out_ += R"(],"sourceFile":"synthetic-detector.gdml"},"header":{"type":"semantic","version":1}})";
        flush(true);
        // file_ is set to null before the result is tested, so the destructor does not close it
        // again if this throws. Closing writes out what stdio still holds, so it can fail even
        // after good writes.
        if (std::fclose(std::exchange(file_, nullptr)) != 0) throw std::runtime_error("cannot close the scene file");
        stats_.nodes = next - 1;
        stats_.volumes = volumes_.size();
        stats_.shapes = shapes_.size();
        stats_.materials = materials_.size();
        return stats_;
    }

private:
    // A shape record with its keys in byte order: `before` holds the keys that sort before "id", `after`
    // the others.
    std::uint64_t shape(const std::string& before, const std::string& after) {
        // The id is the record's position plus one, so records must keep their order of insertion.
        const std::uint64_t id = shapes_.size() + 1;
        shapes_.push_back(before.empty() ? fmt::format(R"({{"id":{},{}}})", id, after)
                                         : fmt::format(R"({{{},"id":{},{}}})", before, id, after));
        return id;
    }

    // The name goes in without escaping, as do those of volumes and placements, so none may hold a
    // quote, backslash or control character.
    std::uint64_t material(const char* name, double density, std::array<double, 3> colour) {
        const std::uint64_t id = materials_.size() + 1;
        std::string m = R"({"color":[)";
        for (int i = 0; i < 3; ++i) {
            if (i > 0) m += ',';
            number(m, colour[i]);
        }
        m += R"(],"density":)";
        number(m, density);
        m += fmt::format(R"(,"id":{},"name":"{}"}})", id, name);
        materials_.push_back(std::move(m));
        return id;
    }

    std::uint64_t volume(std::string name, std::uint64_t shapeId, std::uint64_t materialId,
                         Tagging tagging = Tagging::None) {
        volumes_.push_back(Volume{std::move(name), shapeId, materialId, {}, tagging, 0});
        return volumes_.size();
    }

    // Turns a 1-based id into an index, so 0 is not a valid id. The reference may dangle once
    // volume() adds another entry.
    Volume& at(std::uint64_t id) { return volumes_[id - 1]; }

    void place(std::uint64_t mother, std::string name, std::uint64_t daughter, const Matrix& m, Role role = Role::None,
               int index = 0) {
        at(mother).daughters.push_back(Placement{std::move(name), daughter, m, role, index});
    }

    // Fixed decimals keep the ".0" of whole numbers but round finer values. tubeShape and
    // pconShape keep just one decimal, so a radius of 2.96 would be written as 3.0 there.
    static std::string box(double dx, double dy, double dz) {
        return fmt::format(R"("dx":{:.2f},"dy":{:.2f},"dz":{:.2f})", dx, dy, dz);
    }
    std::uint64_t boxShape(double dx, double dy, double dz) { return shape(box(dx, dy, dz), R"("type":"box")"); }
    std::uint64_t tubeShape(double rMin, double rMax, double dz) {
        return shape(fmt::format(R"("dz":{:.1f})", dz),
                     fmt::format(R"("rMax":{:.1f},"rMin":{:.1f},"type":"tube")", rMax, rMin));
    }
    // The operands must already be in the table, as their ids are needed here. `extra` must start
    // with a comma, and its keys must sort between "right" and "type".
    std::uint64_t booleanShape(const char* type, std::uint64_t left, std::uint64_t right, const char* extra = "") {
        return shape("", fmt::format(R"("left":{},"right":{}{},"type":"{}")", left, right, extra, type));
    }
    std::uint64_t pconShape(double rMin, double rMax1, double rMax2, double halfZ) {
        return shape("", fmt::format(R"("sections":[{{"rMax":{:.1f},"rMin":{:.1f},"z":{:.1f}}},)"
                                     R"({{"rMax":{:.1f},"rMin":{:.1f},"z":{:.1f}}}],"type":"pcon")",
                                     rMax1, rMin, -halfZ, rMax2, rMin, halfZ));
    }

    // Cells per layer (the barrel) and crystals per petal (the endcaps, four times as many) from the node
    // count asked for; the fixed part of the tree is 1,609 nodes.
    void design(std::uint64_t targetNodes) {
        const double perCell = 1536.0 + 192.0;  // 16 sectors x 8 modules x 6 layers x 2, plus 48 x 4 crystals
        // For 300,000 nodes, (300,000 - 1,609) / 1,728 = 172.7, so each layer gets 173 cells, each
        // petal 692 crystals, and the scene 300,553 nodes. With the floor of one cell, no scene
        // has fewer than 3,337 nodes, however small the target.
        const auto cells =
            static_cast<int>(std::max(1.0, std::round((static_cast<double>(targetNodes) - 1609.0) / perCell)));
        const int crystals = 4 * cells;

        const auto air = material("Air", 0.0012, {0.9, 0.9, 0.9});
        const auto steel = material("Steel", 7.87, {0.45, 0.45, 0.5});
        const auto aluminium = material("Aluminium", 2.7, {0.75, 0.75, 0.85});
        const auto copper = material("Copper", 8.96, {0.72, 0.45, 0.2});
        const auto silicon = material("Silicon", 2.33, {0.35, 0.39, 0.48});
        const auto scintillator = material("Polystyrene", 1.06, {0.6, 0.8, 0.6});
        const auto pbwo = material("PbWO4", 8.28, {0.85, 0.72, 0.28});
        const auto beryllium = material("Beryllium", 1.85, {0.6, 0.6, 0.6});

        world_ = volume("world_LV", boxShape(1000, 1000, 1500), air);
        const auto barrel = volume("barrel_LV", tubeShape(150, 300, 400), air);
        // The segment runs from -pi/16 to pi/16, centred on the x axis, so 16 turns of pi/8 close
        // the ring without overlap.
        const auto sector = volume(
            "sector_LV",
            shape(R"("dz":400.0)", fmt::format(R"("phiDelta":{},"phiStart":{},"rMax":300.0,"rMin":150.0,"type":"tube")",
                                               2 * M_PI / 16, -M_PI / 16)),
            air);
        place(world_, "barrel", barrel, identity());
        for (int s = 0; s < 16; ++s) {
            place(barrel, fmt::format("sector_{:02}", s), sector, turnedZ(2 * M_PI * s / 16), Role::Sector, s);
        }

        // The module frame: a plate with a window cut out.
        const auto frame = volume("frame_LV", booleanShape("subtraction", boxShape(2, 30, 48), boxShape(3, 25, 40)),
                                  aluminium);
        const auto bolt = volume("bolt_LV", tubeShape(0, 0.6, 3), steel);
        const auto sensor = volume("sensor_LV", boxShape(0.4, 0.4, 0.05), silicon);
        // The smallest square grid that holds the cells: 173 cells give 14 columns and fill 13
        // rows, the last one in part.
        const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(cells))));
        for (int ring = 0; ring < 8; ++ring) {
            // Grows from 20 to 30.5 over the rings, so modules and layers need a shape per ring,
            // while frame, bolt and sensor are shared by all rings.
            const double half = 20.0 + ring * 1.5;
            const auto module = volume(
                fmt::format("module_{}_LV", ring),
                shape(fmt::format(R"("dx1":8.0,"dx2":8.0,"dy1":{:.1f},"dy2":{:.1f},"dz":48.0)", half, half + 1),
                      R"("type":"trd")"),
                air, Tagging::BarrelModule);
            const auto layer = volume(fmt::format("layer_{}_LV", ring), boxShape(0.5, half, 46), scintillator);
            const auto cell = volume(fmt::format("cell_{}_LV", ring), boxShape(0.45, 0.45, 0.45), copper,
                                     Tagging::BarrelCell);
            place(cell, "sensor", sensor, identity());
            for (int c = 0; c < cells; ++c) {
                // The remainder picks the column and the quotient the row: with 14 columns, cell
                // 20 is in column 6 of row 1. In ring 0 that gives y = -19 + 6 * 38 / 14 = -2.71
                // and z = -45 + 90 / 14 = -38.57.
                const double y = -half + 1 + (c % columns) * (2 * (half - 1) / columns);
                const double z = -45 + (c / columns) * (90.0 / columns);
                place(layer, fmt::format("cell_{}", c), cell, placed(0, y, z));
            }
            place(module, "frame", frame, placed(-6, 0, 0));
            for (int b = 0; b < 4; ++b) {
                // The high bit of b picks the side in y and the low bit the end in z, so the four
                // bolts take the four corners: bolt 1 sits at y = -15, z = 40.
                place(module, fmt::format("bolt_{}", b), bolt, placed(7, b < 2 ? -15 : 15, b % 2 ? 40 : -40));
            }
            for (int l = 0; l < 6; ++l) {
                place(module, fmt::format("layer_{}", l), layer, placed(-5 + 2 * l, 0, 0), Role::Layer, l);
            }
            place(sector, fmt::format("module_{}", ring), module, placed(160 + 17 * ring, 0, -350 + 100 * ring),
                  Role::Module, ring);
        }

        // Endcaps: a polycone holding a support ring, a flange and petals of crystals.
        const auto endcap = volume("endcap_LV", pconShape(20, 280, 290, 40), air);
        const auto ring = volume("support_ring_LV",
                                 booleanShape("union", tubeShape(25, 40, 10), tubeShape(35, 60, 5),
                                              R"(,"rightTrl":[0.0,0.0,12.0])"),
                                 steel);
        const auto flange = volume("flange_LV",
                                   booleanShape("intersection", tubeShape(250, 285, 4), boxShape(200, 290, 4)),
                                   aluminium);
        const auto petal = volume(
            "petal_LV", shape(R"("dx1":10.0,"dx2":40.0,"dy1":30.0,"dy2":30.0,"dz":120.0)", R"("type":"trd")"), air);
        // Rounded up: 692 crystals give 29 a row, that is 23 full rows and 25 crystals in the
        // last.
        const int perRow = (crystals + 23) / 24;
        for (int row = 0; row < 24; ++row) {
            const auto crystal = volume(
                fmt::format("crystal_{}_LV", row),
                shape(fmt::format(R"("alpha":0.0,"dx":0.4,"dy":0.4,"dz":{:.1f})", 10 + row * 0.2),
                      fmt::format(R"("phi":0.0,"theta":{},"type":"para")", 0.002 * row)),
                pbwo, Tagging::Crystal);
            // Held at 0 once the crystals run out. With 4 crystals perRow is 1 and rows 4 to 23
            // stay empty, though their volumes are still written.
            const int count = std::max(0, std::min(perRow, crystals - row * perRow));
            for (int k = 0; k < count; ++k) {
                place(petal, fmt::format("crystal_{}", row * perRow + k), crystal,
                      placed(-8 + 16.0 * k / perRow, -25 + 50.0 * row / 24, 0));
            }
        }
        place(endcap, "support_ring", ring, placed(0, 0, -20));
        place(endcap, "flange", flange, placed(0, 0, 30));
        for (int p = 0; p < 24; ++p) {
            place(endcap, fmt::format("petal_{:02}", p), petal, turnedZ(2 * M_PI * p / 24, 150, 0, 0), Role::Petal, p);
        }
        place(world_, "endcap_pos", endcap, placed(0, 0, 450));
        // Reversing both x and z is a half turn about y, so the endcap faces the other way without
        // being mirrored.
        Matrix flipped = placed(0, 0, -450);
        flipped[0] = -1;
        flipped[10] = -1;
        place(world_, "endcap_neg", endcap, flipped);

        // The mother is passed as an id, not a reference, so place() looks it up after the new
        // volume has been added and the vector may have moved.
        place(world_, "beampipe", volume("beampipe_LV", pconShape(2.9, 3, 3, 1400), beryllium), identity());

        // Starts from each volume, not just the world, so that volumes nothing places are counted
        // too. Must come after the last place(), because counts are kept once made.
        for (std::size_t v = volumes_.size(); v > 0; --v) countSubtree(v);
    }

    // Keeps its result in the volume, where 0 means not yet counted; a real count is at least 1. A
    // daughter counts once per placement: with 173 cells per layer, a cell is 2, a layer 1 + 173 *
    // 2 = 347 and a module 1 + 5 + 6 * 347 = 2,088. A volume placed within itself would recurse
    // without end.
    std::uint64_t countSubtree(std::uint64_t id) {
        Volume& v = at(id);
        if (v.subtreeNodes != 0) return v.subtreeNodes;
        std::uint64_t n = 1;
        for (const Placement& d : v.daughters) n += countSubtree(d.volume);
        return v.subtreeNodes = n;
    }

    void writeVolume(std::size_t index) {
        const Volume& v = volumes_[index];
        if (index > 0) out_ += ',';
        out_ += '{';
        if (!v.daughters.empty()) {
            out_ += R"("daughters":[)";
            for (std::size_t i = 0; i < v.daughters.size(); ++i) {
                const Placement& d = v.daughters[i];
                if (i > 0) out_ += ',';
                out_ += '{';
                std::string keys;
                transformKeys(keys, d.transform);
                // The brace was just opened, so the first key must lose its comma. An identity
                // transform leaves `keys` empty, and "logVolId" then comes first.
                out_ += keys.empty() ? std::string() : keys.substr(1);
                out_ += fmt::format(R"({}"logVolId":{},"name":"{}"}})", keys.empty() ? "" : ",", d.volume, d.name);
                // Flushing inside the list keeps the buffer near 1 MiB however many daughters a
                // volume has.
                flush(false);
            }
            out_ += "],";
        }
        out_ += fmt::format(R"("id":{},"materialId":{},"name":"{}","shapeId":{}}})", index + 1, v.material, v.name, v.shape);
    }

    // Depth first; a node's children have ids that follow from the sizes of their elder siblings' subtrees.
    void writeNode(std::uint64_t& next, std::uint64_t volumeId, const std::string& name, const Matrix& m,
                   std::uint64_t parent, Context context) {
        // Taken on entry, parent before children and daughters in list order; the child ids below
        // are right only while the recursion keeps to that order.
        const std::uint64_t id = next++;
        const Volume& v = at(volumeId);
        if (id > 1) out_ += ',';
        out_ += '{';
        if (!v.daughters.empty()) {
            out_ += R"("children":[)";
            // The first child follows its parent directly, and each later one follows the whole
            // subtree before it. In the 300,553-node scene the world is 1 and its children are 2,
            // 267,283, 283,918 and 300,553.
            std::uint64_t child = id + 1;
            for (std::size_t i = 0; i < v.daughters.size(); ++i) {
                if (i > 0) out_ += ',';
                fmt::format_to(std::back_inserter(out_), "{}", child);
                child += at(v.daughters[i].volume).subtreeNodes;
            }
            out_ += "],";
        }
        fmt::format_to(std::back_inserter(out_), R"("id":{})", id);
        transformKeys(out_, m);
        fmt::format_to(std::back_inserter(out_), R"(,"logVolId":{},"name":"{}")", volumeId, name);
        // 0 stands for no parent, which only the world has.
        if (parent != 0) fmt::format_to(std::back_inserter(out_), R"(,"parentId":{})", parent);
        out_ += R"(,"sourceSystem":"gdml")";
        switch (v.tagging) {
        case Tagging::BarrelModule:
            out_ += R"(,"tags":{"subdetector":"hcal_barrel"}})";
            break;
        case Tagging::BarrelCell:
            // fmt prints a doubled brace as one, so the four at the end close the tags and the
            // node, like the two in the plain literal above.
            fmt::format_to(std::back_inserter(out_), R"(,"tags":{{"layer":"{}","sector":"{}","subdetector":"hcal"}}}})",
                           context.layer, context.sector);
            break;
        case Tagging::Crystal:
            fmt::format_to(std::back_inserter(out_), R"(,"tags":{{"petal":"{}","subdetector":"ecal"}}}})", context.petal);
            break;
        case Tagging::None:
            out_ += '}';
            break;
        }
        flush(false);
        for (const Placement& d : v.daughters) {
            // A fresh copy for each daughter, so an index set for one branch does not reach its
            // siblings.
            Context inner = context;
            switch (d.role) {
            case Role::Sector: inner.sector = d.index; break;
            case Role::Module: inner.module = d.index; break;
            case Role::Layer: inner.layer = d.index; break;
            case Role::Petal: inner.petal = d.index; break;
            case Role::None: break;
            }
            writeNode(next, d.volume, d.name, d.transform, id, inner);
        }
    }

    void flush(bool always) {
        // Text waits until there is 1 MiB of it, so that fwrite gets large blocks; `always` pushes
        // out the rest at the end.
        if (!always && out_.size() < (1u << 20)) return;
        if (std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size()) throw std::runtime_error("cannot write the scene file");
        stats_.bytes += out_.size();
        out_.clear();
    }

    std::FILE* file_;
    std::string out_;
    // Finished JSON records without separating commas; element i has id i + 1.
    std::vector<std::string> shapes_;
    std::vector<std::string> materials_;
    std::vector<Volume> volumes_;
    // 0 until design() creates the world, as volume ids start at 1.
    std::uint64_t world_ = 0;
    DetectorSceneStats stats_;
};

}  // namespace detector_scene

// Writes the scene; the node count comes out within a few hundred of `targetNodes`.
inline DetectorSceneStats writeDetectorScene(const std::filesystem::path& path, std::uint64_t targetNodes) {
    return detector_scene::Writer(path, targetNodes).write();
}

// A render configuration for the scene: materials per subdetector, envelopes drawn as nothing, and extras
// carrying a 64-bit channel id on every cell.
inline const char* detectorSceneConfig() {
    // The rules depend on text made above: the "hcal" and "ecal" tags, the name "sensor" and the
    // "bolt_" prefix must change together with it. Modules are tagged "hcal_barrel", so the "hcal"
    // rule picks the cells alone. The channel, 5,000,000,000, is above the 32-bit limit of
    // 4,294,967,295.
    return R"(deduplicate_shapes = true

[export.glb]
unit_scale = 0.01

[materials.silicon]
base_color = "#59637A"
metallic = 0.3
roughness = 0.35

[materials.crystal]
base_color = [0.85, 0.72, 0.28, 0.85]
alpha_mode = "blend"
roughness = 0.15
ior = 2.2
transmission = 0.4

[materials.steel]
base_color = "#8C8C99"
metallic = 0.9
roughness = 0.4

[[rules]]
match = 'material ~= "Air"'
tessellation = { skip_geometry = true }

[[rules]]
match = 'tag.subdetector == "hcal"'
extras = { subdetector = "hcal", channel = 5000000000 }

[[rules]]
match = 'tag.subdetector == "ecal"'
material = "crystal"
extras = { subdetector = "ecal", sensitive = true }

[[rules]]
match = 'name == "sensor"'
material = "silicon"

[[rules]]
match = 'name ~= "bolt_*"'
material = "steel"
)";
}

}  // namespace quarvel::bench
