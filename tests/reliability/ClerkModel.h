#pragma once
// The stored side of the clerk model: every column of a position row bit for bit, the table read
// raw (a text in a number column stays a text, invalid UTF-8 stays its bytes), and the rows that
// "another program" writes straight into the table.
#include "support/TestDb.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <map>
#include <optional>

namespace app::test::clerks {

// One stored value: its kind and its exact content.
struct Cell {
    enum class Kind { None, Null, Integer, Real, Text };
    Kind kind = Kind::None;
    qint64 integer = 0;
    quint64 bits = 0;   // of a real
    QByteArray bytes;   // of a text, as stored

    static Cell Int(qint64 v);
    static Cell Real(double v);
    static Cell Text(const QString& s);
    static Cell Bytes(QByteArray b);
    bool operator==(const Cell&) const = default;

    double real() const;
    // The text as a window can read it; none when the bytes are no UTF-8.
    std::optional<QString> text() const;
    QString human() const;
};

enum Col { Company, Order, Key, KeyKind, TypeId, PartNumber, UnitPrice, Quantity, Unit, ProductClass, Description,
           kColumns };
extern const char* const kColumnNames[kColumns];
// What a clerk's fields and a new position set; the key, company and order are the component's.
inline constexpr Col kClerkColumns[] = {KeyKind, TypeId, PartNumber, UnitPrice, Quantity, Unit, ProductClass,
                                        Description};

using Row = std::array<Cell, kColumns>;
using Rows = std::map<qint64, Row>;   // record id -> row

// Every row of the position table, on the fixture's own connection.
Rows ReadRows(const TestDb& db);
QString Describe(const Row& r);
// Empty when equal, else one line per difference.
QString Diff(const Rows& expected, const Rows& stored);

// A number as a clerk types it ("" is 0); none when the text is not one number.
std::optional<double> ParseTyped(const QString& text);

// Inserts a row as another program would (no version bump); returns its record id. wideId: that
// record id instead of the next one.
qint64 InsertForeign(const TestDb& db, const Row& r, std::optional<qint64> wideId = std::nullopt);
void DeleteForeign(const TestDb& db, qint64 id);
// SQLite's AUTOINCREMENT counter of the table (none: no row for it yet), and setting it back.
std::optional<qint64> SqliteSequence(const TestDb& db);
void RestoreSqliteSequence(const TestDb& db, std::optional<qint64> seq);
// Renames the position table away and back: a load in between fails.
void HidePositionTable(const TestDb& db, bool hide);

}  // namespace app::test::clerks
