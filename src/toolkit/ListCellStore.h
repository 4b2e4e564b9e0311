#pragma once
// The cells of all rows of a list, row after row as they are added, in two stores by kind: a text
// cell costs its text, a number its number. [textEnd, size) and [numberEnd, size) are stale: cells
// from before a Clear inside a batch, which the rebuild writes over; the batch's end drops those left.
#include "toolkit/ListRow.h"

#include <QLocale>
#include <QString>
#include <cstddef>
#include <vector>

namespace app {

class ListCellStore {
public:
    // At textEnd / numberEnd, over a stale one when there is one; true: it was the very same.
    bool putText(QString&& text);
    bool putText(const QString& text);
    bool putNumber(double number);
    // A row that gets a cell while its cells are not the last ones: they move to the ends.
    void moveToEnd(ListRow& r);
    // Cell `cell` of the row becomes this text (a number cell too: the row's cells are laid out
    // again at the ends).
    void setText(ListRow& r, int cell, const QString& text);
    QString cellText(const ListRow& r, int cell, const QLocale& locale) const;
    // The row's cells, moved up to the ends of the stores when they stand behind them (after a row
    // left out); what they pass over is stale or was written over already.
    void takeUp(ListRow& r);

    size_t textEnd() const { return textEnd_; }
    size_t numberEnd() const { return numberEnd_; }
    void rewind() { textEnd_ = numberEnd_ = 0; }   // the stale cells stay until the rebuild writes over them
    void clear();
    void dropStale();
    void reserve(size_t cells);

private:
    std::vector<QString> texts_;
    std::vector<double> numbers_;
    size_t textEnd_ = 0;
    size_t numberEnd_ = 0;
};

}  // namespace app
