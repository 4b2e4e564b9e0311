#pragma once
// One row of the list in one struct: key, tag, and where its cells stand in the shared cell
// store, so building a row allocates nothing of its own beyond its texts.
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>

namespace app {

// std::popcount without -mpopcnt is a call into libgcc; this stays inline.
constexpr int CountBits(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return static_cast<int>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// The very same text (one shared block, or both null): shown the same.
inline bool SameShared(const QString& a, const QString& b) {
    return a.isNull() == b.isNull() && a.size() == b.size() && a.constData() == b.constData();
}

struct ListRow {
    static constexpr int kMaskedCells = 32;   // cells after these are kept as texts
    static constexpr uint16_t kNoTag = 0;
    static constexpr uint16_t kAnyTag = 0xFFFF;   // the tag is a std::any kept beside the rows

    QString key;
    double textNumber = 0;           // the row's text when the model keeps no text for it
    std::shared_ptr<void> sharedTag; // a tag set as a shared pointer
    uint64_t stamp = 0;              // SetStamp's, for its shared tag's object; 0: none
    uint32_t firstText = 0;          // its texts: texts[firstText, firstText + textCount())
    uint32_t firstNumber = 0;        // its numbers: numbers[firstNumber, firstNumber + numberCount())
    uint32_t numberMask = 0;         // bit k: cell k (column k + 1) is a number
    uint16_t cellCount = 0;
    uint16_t tagKind = kNoTag;       // kNoTag, kAnyTag, or 1 + the index of its tag's maker

    void swap(ListRow& o) noexcept {
        key.swap(o.key);
        std::swap(textNumber, o.textNumber);
        sharedTag.swap(o.sharedTag);
        std::swap(stamp, o.stamp);
        std::swap(firstText, o.firstText);
        std::swap(firstNumber, o.firstNumber);
        std::swap(numberMask, o.numberMask);
        std::swap(cellCount, o.cellCount);
        std::swap(tagKind, o.tagKind);
    }
    int numberCount() const { return CountBits(numberMask); }
    int textCount() const { return cellCount - numberCount(); }
    bool isNumber(int cell) const { return cell < kMaskedCells && (numberMask >> cell & 1u) != 0; }
    // The place of a cell among the cells of its kind in the row.
    int numbersBefore(int cell) const {
        return cell >= kMaskedCells ? numberCount() : CountBits(numberMask & ((1u << cell) - 1u));
    }
};

}  // namespace app
