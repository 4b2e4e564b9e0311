#pragma once
// What an order's positions come to: each line Menge x Einzelpreis rounded to cents, then summed,
// in exact decimal arithmetic on the numbers as the program writes them.
#include "components/positions/Positions.h"

#include <QLocale>
#include <QString>
#include <optional>
#include <vector>

namespace app {

// 128 bits: a product of two 17-digit numbers, in cents, stays exact.
__extension__ typedef __int128 Cents;

// The cents of quantity x unitPrice, each number taken as its shortest decimal form (what the
// boxes show and the clerk typed), rounded half away from zero; none when it is no finite number
// or beyond 10^30 cents.
std::optional<Cents> LineCents(double quantity, double unitPrice);

// The same through the numbers' shortest decimal digits always (LineCents takes a shortcut for
// numbers of at most three decimals).
std::optional<Cents> LineCentsByDigits(double quantity, double unitPrice);

struct OrderTotal {
    int32_t count = 0;
    std::optional<Cents> cents;   // none: some line has no amount, or the sum is too large
};
OrderTotal TotalOf(const PositionCollection& positions);

// The same, keeping each line's cents: a line whose two numbers are bit for bit those of the last
// pass at the same place is not computed again.
class OrderTotalCache {
public:
    // One pass over the positions in enumeration order, fed from a pass made anyway (the list's
    // rebuild); a pass not finished leaves the cache holding nothing.
    class Pass {
    public:
        explicit Pass(OrderTotalCache& cache) : cache_(cache), known_(cache.lines_.size()) { cache.count_ = -1; }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        void Add(double quantity, double unitPrice);
        void Finish(int32_t count);

    private:
        OrderTotalCache& cache_;
        size_t known_, next_ = 0;
        Cents sum_ = 0;
        size_t missing_ = 0;
    };

    OrderTotal Compute(const PositionCollection& positions);
    // After one line's numbers changed in place (a field left): no pass over the others. False
    // when the cache does not hold that line (then Compute).
    bool Update(int32_t count, size_t line, double quantity, double unitPrice);
    // True when the last Compute or Update was of a collection of this many positions.
    bool Holds(int32_t count) const { return count == count_ && lines_.size() == static_cast<size_t>(count); }
    // What the last Compute or Update gave.
    OrderTotal Total() const;
    void Clear() { lines_.clear(); }

private:
    struct Line {
        uint64_t quantity, unitPrice;   // the doubles' bits
        std::optional<Cents> cents;
    };
    std::vector<Line> lines_;
    int32_t count_ = 0;
    Cents sum_ = 0;
    size_t missing_ = 0;   // lines without an amount
};

// "3 Positionen, Summe: 1.234,50" in the locale, with ", nicht gespeichert" while unsaved.
QString OrderTotalText(const OrderTotal& total, bool unsaved, const QLocale& locale = QLocale());
// Cents in the locale: grouping, its decimal separator, two places.
QString CentsText(Cents cents, const QLocale& locale = QLocale());

inline const QString kOrderTotalRule =
    QStringLiteral("Summe über alle Positionen von Menge × Einzelpreis: jede Zeile exakt dezimal gerechnet "
                   "(mit den Zahlen, wie sie in den Feldern stehen), auf Cent gerundet (ab einem halben "
                   "Cent von null weg), dann addiert.");

}  // namespace app
