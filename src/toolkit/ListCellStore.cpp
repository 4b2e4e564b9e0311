/*
 * Keeps list cells in two flat arrays, texts and numbers, each with a write end that may lie
 * before the array's size. Appending at an end either grows the array or overwrites a leftover
 * cell and reports whether it was identical, which lets a caller skip telling the view. A row
 * holds only its start in each array plus a bit mask of kinds, so its cells of one kind must stay
 * contiguous.
 */
#include "toolkit/ListCellStore.h"

#include "common/Numbers.h"

#include <bit>
#include <cstdint>

namespace app {

bool ListCellStore::putText(QString&& text) {
    bool same = false;
    // The end never passes the size: it equals it, and the store grows, or it points at a stale
    // cell to write over.
    if (textEnd_ == texts_.size()) {
        texts_.push_back(std::move(text));
    } else {
        QString& old = texts_[textEnd_];
        same = SameShared(old, text);
        if (!same) old = std::move(text);
    }
    ++textEnd_;
    return same;
}

bool ListCellStore::putText(const QString& text) {
    bool same = false;
    if (textEnd_ == texts_.size()) {
        texts_.push_back(text);
    } else {
        QString& old = texts_[textEnd_];
        same = SameShared(old, text);
        if (!same) old = text;
    }
    ++textEnd_;
    return same;
}

bool ListCellStore::putNumber(double number) {
    bool same = false;
    if (numberEnd_ == numbers_.size()) {
        numbers_.push_back(number);
    } else {
        // Bits, not ==: a NaN matches the same NaN, while 0.0 and -0.0 differ.
        same = std::bit_cast<uint64_t>(numbers_[numberEnd_]) == std::bit_cast<uint64_t>(number);
        numbers_[numberEnd_] = number;
    }
    ++numberEnd_;
    return same;
}

void ListCellStore::moveToEnd(ListRow& r) {
    const int texts = r.textCount(), numbers = r.numberCount();
    // With no texts yet, the start still moves to the end, so the row's first text will land
    // there. With firstText 4 and 2 texts, an end of 6 leaves them in place; an end of 9 moves
    // them to 9 and 10.
    if (texts == 0 || r.firstText + static_cast<size_t>(texts) != textEnd_) {
        const size_t first = r.firstText;
        r.firstText = static_cast<uint32_t>(textEnd_);
        for (size_t i = first; i < first + static_cast<size_t>(texts); ++i) {
            // Taken out first, as putText may grow texts_ and relocate its elements.
            QString moved = std::move(texts_[i]);
            putText(std::move(moved));
        }
    }
    if (numbers == 0 || r.firstNumber + static_cast<size_t>(numbers) != numberEnd_) {
        const size_t first = r.firstNumber;
        r.firstNumber = static_cast<uint32_t>(numberEnd_);
        for (size_t i = first; i < first + static_cast<size_t>(numbers); ++i) putNumber(numbers_[i]);
    }
}

void ListCellStore::setText(ListRow& r, int cell, const QString& text) {
    if (!r.isNumber(cell)) {
        // With mask 0b0101, cell 3 has two numbers before it, so it is text 3 - 2 = 1 of the row.
        texts_[r.firstText + static_cast<size_t>(cell - r.numbersBefore(cell))] = text;
        return;
    }
    // A number becomes a text: the row's cells are laid out again at the end of the stores.
    struct Cell {
        QString text;   // null: the number
        double number = 0;
    };
    // Copied out before anything is written, since the writes below may overwrite or reallocate
    // the stores. The new text must not be null here, or it would be stored as the number 0.
    std::vector<Cell> cells;
    cells.reserve(r.cellCount);
    for (int i = 0; i < r.cellCount; ++i) {
        const int numbersBefore = r.numbersBefore(i);
        if (i == cell) cells.push_back(Cell{text, 0});
        else if (r.isNumber(i)) cells.push_back(Cell{QString(), numbers_[r.firstNumber + static_cast<size_t>(numbersBefore)]});
        else cells.push_back(Cell{texts_[r.firstText + static_cast<size_t>(i - numbersBefore)], 0});
    }
    r.firstText = static_cast<uint32_t>(textEnd_);
    r.firstNumber = static_cast<uint32_t>(numberEnd_);
    r.numberMask = 0;
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
        if (cells[static_cast<size_t>(i)].text.isNull()) {
            putNumber(cells[static_cast<size_t>(i)].number);
            r.numberMask |= 1u << i;
        } else {
            putText(std::move(cells[static_cast<size_t>(i)].text));
        }
    }
}

QString ListCellStore::cellText(const ListRow& r, int cell, const QLocale& locale) const {
    const int numbersBefore = r.numbersBefore(cell);
    if (r.isNumber(cell)) return LocaleNumberText(numbers_[r.firstNumber + static_cast<size_t>(numbersBefore)], locale);
    return texts_[r.firstText + static_cast<size_t>(cell - numbersBefore)];
}

void ListCellStore::takeUp(ListRow& r) {
    const size_t texts = static_cast<size_t>(r.textCount()), numbers = static_cast<size_t>(r.numberCount());
    // A row in its place is only read: most rows of a rebuild are.
    if (r.firstText != textEnd_) {
        // Ascending order matters when the ranges overlap: from 4 to 3 with three texts, 4 goes to
        // 3, then 5 to 4, then 6 to 5.
        for (size_t k = 0; k < texts; ++k) texts_[textEnd_ + k].swap(texts_[r.firstText + k]);
        r.firstText = static_cast<uint32_t>(textEnd_);
    }
    if (r.firstNumber != numberEnd_) {
        for (size_t k = 0; k < numbers; ++k) numbers_[numberEnd_ + k] = numbers_[r.firstNumber + k];
        r.firstNumber = static_cast<uint32_t>(numberEnd_);
    }
    textEnd_ += texts;
    numberEnd_ += numbers;
}

void ListCellStore::clear() {
    texts_.clear();
    numbers_.clear();
    rewind();
}

void ListCellStore::dropStale() {
    // Erases nothing when the end has reached the size.
    texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(textEnd_), texts_.end());
    numbers_.erase(numbers_.begin() + static_cast<std::ptrdiff_t>(numberEnd_), numbers_.end());
}

void ListCellStore::reserve(size_t cells) {
    // Room for every cell in either store; only what is written becomes resident.
    texts_.reserve(cells);
    numbers_.reserve(cells);
}

}  // namespace app
