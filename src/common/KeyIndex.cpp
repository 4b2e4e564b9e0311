#include "common/KeyIndex.h"

#include <algorithm>

namespace app {

void KeyIndex::insert(int row, size_t hash) {
    if (static_cast<size_t>(indexed_ + gone_ + 1) * 3 > slots_.size() * 2) {
        // Grow (twice the slots, or as many when most of them are gone): the slots keep their
        // hashes, so the keys themselves are not read again; gone slots are dropped. At most two
        // thirds full: a probe compares the stored hashes side by side (a new key's check probes
        // about five of them at the fullest), and a list of 300,000 keys needs half the slots it
        // needed at half full.
        const size_t size = static_cast<size_t>(indexed_ + 1) * 2 > slots_.size() ? slots_.size() * 2 : slots_.size();
        std::vector<Slot> old(std::max<size_t>(64, size));
        old.swap(slots_);
        gone_ = 0;
        const size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.row < 0) continue;
            size_t i = s.hash & mask;
            while (slots_[i].row >= 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].row >= 0) i = (i + 1) & mask;
    if (slots_[i].row == kGoneSlot) --gone_;
    slots_[i] = Slot{row, static_cast<uint32_t>(hash)};
    ++indexed_;
}

void KeyIndex::renumber(const std::vector<int>& newRowOf) {
    // In place: a slot keeps its place (its hash is the same); the slot of a key left out is
    // marked gone, so the probes of the keys after it still reach them.
    for (Slot& s : slots_) {
        if (s.row < 0) continue;
        const int row = newRowOf[static_cast<size_t>(s.row)];
        if (row >= 0) {
            s.row = row;
        } else {
            s.row = kGoneSlot;
            --indexed_;
            ++gone_;
        }
    }
}

void KeyIndex::removeRow(int row) {
    for (Slot& s : slots_) {
        if (s.row == row) {
            s.row = kGoneSlot;
            --indexed_;
            ++gone_;
        } else if (s.row > row) {
            --s.row;
        }
    }
}

void KeyIndex::clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    indexed_ = 0;
    gone_ = 0;
}

}  // namespace app
