#pragma once
// What an order's positions come to: each line Menge x Einzelpreis rounded to cents, then summed,
// in exact decimal arithmetic on the numbers as the program writes them.
#include "components/positions/Positions.h"

#include <QLocale>
#include <QString>
#include <optional>

namespace app {

// 128 bits: a product of two 17-digit numbers, in cents, stays exact.
__extension__ typedef __int128 Cents;

// The cents of quantity x unitPrice, each number taken as its shortest decimal form (what the
// boxes show and the clerk typed), rounded half away from zero; none when it is no finite number
// or beyond 10^30 cents.
std::optional<Cents> LineCents(double quantity, double unitPrice);

struct OrderTotal {
    int32_t count = 0;
    std::optional<Cents> cents;   // none: some line has no amount, or the sum is too large
};
OrderTotal TotalOf(const PositionCollection& positions);

// "3 Positionen, Summe: 1.234,50" in the locale, with ", nicht gespeichert" while unsaved.
QString OrderTotalText(const OrderTotal& total, bool unsaved, const QLocale& locale = QLocale());
// Cents in the locale: grouping, its decimal separator, two places.
QString CentsText(Cents cents, const QLocale& locale = QLocale());

inline const QString kOrderTotalRule =
    QStringLiteral("Summe über alle Positionen von Menge × Einzelpreis: jede Zeile exakt dezimal gerechnet "
                   "(mit den Zahlen, wie sie in den Feldern stehen), auf Cent gerundet (ab einem halben "
                   "Cent von null weg), dann addiert.");

}  // namespace app
