#pragma once

// Ids (of points, of planes) by the hash of the cell each lies in, holding neither keys nor lists: a
// large evaluation indexes millions of points and planes, and a map holding each cell's key (24 to 32
// bytes) and a list per cell would cost more than the records themselves.
//
// A slot takes 8 bytes (the hash's high half, as home position and fingerprint, and the id); at most 80%
// of slots are used. A lookup visits the ids whose fingerprints agree with the hash's; the caller tells
// the one it looks for by its own record (ids of other cells may come up where fingerprints agree).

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
        if (ids > maxLoad(slots_.size())) rehash(slotCountFor(ids));
    }

    // Starts loading the slot where a lookup of the hash begins.
    void prefetch(std::uint64_t hash) const noexcept {
        if (!slots_.empty()) __builtin_prefetch(&slots_[fragment(hash) & mask_]);
    }

    // Calls visit(id) for the ids added with a hash whose fingerprint agrees, in no particular order,
    // until it returns true; returns that id, or kNone.
    template <class Visit>
    std::uint32_t find(std::uint64_t hash, Visit visit) const {
        if (slots_.empty()) return kNone;
        const std::uint32_t frag = fragment(hash);
        for (std::size_t pos = frag & mask_;; pos = (pos + 1) & mask_) {
            const Slot& s = slots_[pos];
            if (s.id == kNone) return kNone;
            if (s.frag == frag && visit(s.id)) return s.id;
        }
    }

    void add(std::uint64_t hash, std::uint32_t id) {
        if (used_ + 1 > maxLoad(slots_.size())) rehash(slotCountFor(used_ + 1));
        const std::uint32_t frag = fragment(hash);
        std::size_t pos = frag & mask_;
        while (slots_[pos].id != kNone) pos = (pos + 1) & mask_;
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
    static std::size_t slotCountFor(std::size_t n) {
        std::size_t count = 8;
        while (maxLoad(count) < n) count *= 2;
        return count;
    }

    void rehash(std::size_t slotCount) {
        std::vector<Slot> fresh(slotCount);
        const std::size_t mask = slotCount - 1;
        for (const Slot& s : slots_) {
            if (s.id == kNone) continue;
            std::size_t pos = s.frag & mask;
            while (fresh[pos].id != kNone) pos = (pos + 1) & mask;
            fresh[pos] = s;
        }
        slots_ = std::move(fresh);
        mask_ = mask;
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

}  // namespace quarvel::tessellation::kernel
