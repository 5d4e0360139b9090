#pragma once

// Ids (of points, of planes) by the hash of the cell each lies in, holding neither keys nor lists: a
// large evaluation indexes millions of points and planes, and a map holding each cell's key (24 to 32
// bytes) and a list per cell would cost more than the records themselves.
//
// A slot takes 8 bytes (the hash's high half, as home position and fingerprint, and the id); at most 80%
// of slots are used, and the table grows by half (any size: the home position is the fingerprint scaled
// to it), so that it holds its ids in 10 to 15 bytes each. A lookup visits the ids whose fingerprints
// agree with the hash's; the caller tells the one it looks for by its own record (ids of other cells
// may come up where fingerprints agree).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace quarvel::tessellation::kernel {

class CellIndex {
public:
    [[nodiscard]] std::size_t size() const noexcept { return used_; }

    // Room for this many ids in all without growing.
    void reserve(std::size_t ids) {
        if (ids > maxLoad(slots_.size())) rehash(std::max(slotCountFor(ids), grown()));
    }

    // Starts loading the slot where a lookup of the hash begins.
    void prefetch(std::uint64_t hash) const noexcept {
        if (!slots_.empty()) __builtin_prefetch(&slots_[home(fragment(hash))]);
    }

    // Calls visit(id) for the ids added with a hash whose fingerprint agrees, in no particular order,
    // until it returns true; returns that id, or kNone.
    template <class Visit>
    std::uint32_t find(std::uint64_t hash, Visit visit) const {
        if (slots_.empty()) return kNone;
        const std::uint32_t frag = fragment(hash);
        for (std::size_t pos = home(frag);; pos = next(pos)) {
            const Slot& s = slots_[pos];
            if (s.id == kNone) return kNone;
            if (s.frag == frag && visit(s.id)) return s.id;
        }
    }

    void add(std::uint64_t hash, std::uint32_t id) {
        if (used_ + 1 > maxLoad(slots_.size())) rehash(std::max(slotCountFor(used_ + 1), grown()));
        const std::uint32_t frag = fragment(hash);
        std::size_t pos = home(frag);
        while (slots_[pos].id != kNone) pos = next(pos);
        slots_[pos] = Slot{frag, id};
        ++used_;
    }

    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

private:
    struct Slot {
        std::uint32_t frag = 0;
        std::uint32_t id = kNone;
    };

    static std::uint32_t fragment(std::uint64_t hash) noexcept { return static_cast<std::uint32_t>(hash >> 32); }
    static std::size_t maxLoad(std::size_t slotCount) noexcept { return slotCount * 4 / 5; }
    static std::size_t slotCountFor(std::size_t n) { return std::max<std::size_t>(8, n + n / 4 + 1); }
    // Growing by half at least: a table that grows a little at a time is rebuilt a logarithmic number
    // of times.
    std::size_t grown() const noexcept { return slots_.size() + slots_.size() / 2; }
    // The fingerprint scaled to the table: uniform over any size.
    std::size_t home(std::uint32_t frag) const noexcept { return static_cast<std::size_t>((std::uint64_t{frag} * slots_.size()) >> 32); }
    std::size_t next(std::size_t pos) const noexcept { return pos + 1 == slots_.size() ? 0 : pos + 1; }

    void rehash(std::size_t slotCount) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(slotCount, Slot{});
        for (const Slot& s : old) {
            if (s.id == kNone) continue;
            std::size_t pos = home(s.frag);
            while (slots_[pos].id != kNone) pos = next(pos);
            slots_[pos] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace quarvel::tessellation::kernel
