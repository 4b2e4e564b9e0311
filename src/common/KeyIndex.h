#pragma once
// A key index over numbered rows (a list's rows, a set's positions): open addressing over the row
// numbers with the keys' stored hashes, so a lookup reads no row but the one whose hash matches,
// and growing reads no key. The slots of keys taken out are marked gone and dropped when it grows.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace app {

class KeyIndex {
public:
    // The row holding key (hash = qHash(key)), -1 when none; keyOf(row) gives a row's key.
    template <class KeyOf>
    int find(const QString& key, size_t hash, const KeyOf& keyOf) const {
        if (slots_.empty()) return -1;
        const size_t mask = slots_.size() - 1;
        const auto h = static_cast<uint32_t>(hash);
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.row == kEmptySlot) return -1;
            if (slot.row >= 0 && slot.hash == h && keyOf(slot.row) == key) return slot.row;
        }
    }
    void insert(int row, size_t hash);
    // After a rebuild: each indexed row gets its new number, newRowOf[old]; -1 marks its key gone.
    void renumber(const std::vector<int>& newRowOf);
    // The row is taken out and the rows after it move up by one.
    void removeRow(int row);
    void clear();

private:
    struct Slot {
        int row = -1;   // kEmptySlot, kGoneSlot, or the row
        uint32_t hash = 0;
    };
    static constexpr int kEmptySlot = -1;
    static constexpr int kGoneSlot = -2;   // its key was left out by a rebuild
    std::vector<Slot> slots_;   // size a power of two, at most two thirds full
    int indexed_ = 0;
    int gone_ = 0;   // slots marked gone, counted with the keys for the load
};

}  // namespace app
