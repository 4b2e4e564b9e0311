#pragma once
// Shared by the reliability probes (kill points, soak, load) and their child processes: a few
// orders to work on and the state of an order in a form that can be compared and sent in a line.
#include "components/positions/DbPositions.h"

#include <QSqlDatabase>
#include <QStringList>
#include <optional>

namespace app::test {

constexpr int32_t kRelCompany = 12;

// Company 12 with the orders first .. first + count - 1, product classes 1 and 2, part types 10, 11.
void SeedOrders(const QSqlDatabase& db, int32_t firstOrder, int count);

// An order's positions as sorted "description:quantity" texts.
QStringList OrderState(const QSqlDatabase& db, int32_t order);
// The order's version row; none before the first write.
std::optional<qint64> OrderVersion(const QSqlDatabase& db, int32_t order);
// The same form for a loaded set.
QStringList SetState(AdditionalPositions& set);

// The component as the editor configures it, on a named open connection, loaded (code in *code).
AdditionalPositionsPtr OpenSet(const QString& connectionName, Dbms dbms, int32_t order, int32_t* code);

// Fills a new position as the editor's add does, with a description of the caller's.
void FillNew(Position& p, const QString& description, double quantity);

}  // namespace app::test
