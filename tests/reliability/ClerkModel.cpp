/*
 * Reads the position table into a map from record id to typed cells, compares two such maps, and
 * writes rows into the table with plain SQL. A caller builds a Row, stores it with InsertForeign,
 * later takes the whole table with ReadRows and lets Diff name what departs from the expected
 * rows. Cells hold a real's bits and a text's bytes, so comparing them neither rounds nor
 * re-encodes. The SQLite counter helpers belong around an insert with a chosen record id.
 */
#include "ClerkModel.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QStringList>
#include <QVariant>
#include <bit>
#include <charconv>
#include <set>
#include <stdexcept>

namespace app::test::clerks {

// Indexed by Col, so the order must follow that enum: ReadRows and InsertForeign pair cell c with
// name c.
const char* const kColumnNames[kColumns] = {"PosCompanyId", "PosOrderId",  "PosKey",          "PosKeyKind",
                                            "PosTypeId",    "PosPartNumber", "PosUnitPrice",  "PosQuantity",
                                            "PosUnit",      "PosProductClass", "PosDescription"};

namespace {

// Matters for the server's rows: a column that is neither text nor real, such as PosTypeId, is
// read as an integer.
bool IsTextColumn(int c) { return c == Key || c == KeyKind || c == PartNumber || c == Unit || c == Description; }
bool IsRealColumn(int c) { return c == UnitPrice || c == Quantity; }

// A failed statement becomes an exception that starts with the caller's text, so no caller goes on
// to read its result.
void Run(QSqlQuery& q, const QString& what) {
    if (!q.exec()) throw std::runtime_error((what + QStringLiteral(": ") + q.lastError().text()).toStdString());
}

// The shortest text that reads back as exactly this double.
QString ExactText(double v) {
    // The longest shortest form, such as -1.7976931348623157e+308, has 24 characters, so 40
    // suffice. to_chars writes no terminating zero; the length comes from res.ptr.
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, static_cast<qsizetype>(res.ptr - buf));
}

}  // namespace

Cell Cell::Int(qint64 v) {
    Cell c;
    c.kind = Kind::Integer;
    c.integer = v;
    return c;
}
Cell Cell::Real(double v) {
    Cell c;
    c.kind = Kind::Real;
    // As bits, 0.0 and -0.0 differ and a NaN equals itself, which comparing doubles would not
    // give.
    c.bits = std::bit_cast<quint64>(v);
    return c;
}
Cell Cell::Text(const QString& s) { return Bytes(s.toUtf8()); }
Cell Cell::Bytes(QByteArray b) {
    Cell c;
    c.kind = Kind::Text;
    c.bytes = std::move(b);
    return c;
}

double Cell::real() const { return std::bit_cast<double>(bits); }

// The byte 0xFC, a Latin-1 ü, starts no UTF-8 sequence, so a text holding it gives none.
// InsertForeign decides by this whether a text is bound as a string or as a blob.
std::optional<QString> Cell::text() const {
    if (kind != Kind::Text) return std::nullopt;
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError can be asked only
    // afterwards.
    QString s = decode(bytes);
    if (decode.hasError()) return std::nullopt;
    return s;
}

QString Cell::human() const {
    switch (kind) {
    case Kind::None: return QStringLiteral("(unknown)");
    case Kind::Null: return QStringLiteral("NULL");
    case Kind::Integer: return QString::number(integer);
    case Kind::Real: return ExactText(real());
    case Kind::Text:
        if (const auto t = text()) return QLatin1Char('\'') + *t + QLatin1Char('\'');
        return QStringLiteral("bytes x'%1'").arg(QString::fromLatin1(bytes.toHex()));
    }
    return {};
}

// On SQLite each column takes three places in the result after the record id: kind, value and hex.
// Quantity, column 7, is thus at 22, 23 and 24; on the server it is at 8.
Rows ReadRows(const TestDb& db) {
    QString sql = QStringLiteral("SELECT PosRecordId");
    const bool sqlite = db.dbms() == Dbms::SQLite;
    for (int i = 0; i < kColumns; ++i) {
        const QString c = QString::fromLatin1(kColumnNames[i]);
        // SQLite keeps whatever kind was stored; the server's columns have one kind each.
        if (sqlite) sql += QStringLiteral(", typeof(%1), %1, hex(%1)").arg(c);
        else if (IsRealColumn(i)) sql += QStringLiteral(", CAST(%1 AS TEXT)").arg(c);
        else sql += QStringLiteral(", %1").arg(c);
    }
    sql += QStringLiteral(" FROM App7316Position ORDER BY PosRecordId");
    QSqlQuery q(db.db());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) throw std::runtime_error(q.lastError().text().toStdString());
    Run(q, sql);
    Rows out;
    while (q.next()) {
        Row r;
        for (int c = 0; c < kColumns; ++c) {
            if (sqlite) {
                const QString kind = q.value(1 + 3 * c).toString();
                const QVariant v = q.value(2 + 3 * c);
                // The last branch takes texts through hex, because toString would decode them and
                // lose bytes that are no UTF-8.
                if (kind == QLatin1String("integer")) r[c] = Cell::Int(v.toLongLong());
                else if (kind == QLatin1String("real")) r[c] = Cell::Real(v.toDouble());
                else if (kind == QLatin1String("null")) r[c].kind = Cell::Kind::Null;
                else r[c] = Cell::Bytes(QByteArray::fromHex(q.value(3 + 3 * c).toString().toLatin1()));
                continue;
            }
            const QVariant v = q.value(1 + c);
            // NULL is tested first, since the conversions below would turn it into an empty text
            // or a 0.
            if (v.isNull()) r[c].kind = Cell::Kind::Null;
            else if (IsTextColumn(c)) r[c] = Cell::Text(v.toString());
            else if (IsRealColumn(c)) r[c] = Cell::Real(*ParseTyped(v.toString()));
            else r[c] = Cell::Int(v.toLongLong());
        }
        out.emplace(q.value(0).toLongLong(), std::move(r));
    }
    return out;
}

QString Describe(const Row& r) {
    QStringList parts;
    for (int c = 0; c < kColumns; ++c) parts << QString::fromLatin1(kColumnNames[c]) + u'=' + r[c].human();
    return parts.join(QStringLiteral(", "));
}

QString Diff(const Rows& expected, const Rows& stored) {
    QStringList out;
    // The ids of both sides, so a record on one side alone is reported too. Expected 1 and 2
    // against stored 2 and 3: 1 is missing, 3 is not expected, and 2 is compared column by column.
    std::set<qint64> ids;
    for (const auto& [id, r] : expected) ids.insert(id);
    for (const auto& [id, r] : stored) ids.insert(id);
    for (qint64 id : ids) {
        const auto e = expected.find(id);
        const auto s = stored.find(id);
        if (s == stored.end()) {
            out << QStringLiteral("  record %1 missing; expected %2").arg(id).arg(Describe(e->second));
        } else if (e == expected.end()) {
            out << QStringLiteral("  record %1 stored, not expected: %2").arg(id).arg(Describe(s->second));
        } else {
            for (int c = 0; c < kColumns; ++c)
                if (!(e->second[c] == s->second[c]))
                    out << QStringLiteral("  record %1 %2: expected %3, stored %4")
                               .arg(id)
                               .arg(QString::fromLatin1(kColumnNames[c]), e->second[c].human(), s->second[c].human());
        }
    }
    return out.join(u'\n');
}

// The whole text must be consumed, in the C notation whatever the locale: "2.5" gives 2.5, while
// "12,5" stops at the comma and gives none.
std::optional<double> ParseTyped(const QString& text) {
    if (text.isEmpty()) return 0.0;
    const QByteArray latin = text.toLatin1();
    double v = 0;
    const auto res = std::from_chars(latin.constData(), latin.constData() + latin.size(), v);
    if (res.ec != std::errc() || res.ptr != latin.constData() + latin.size()) return std::nullopt;
    return v;
}

// Each cell needs a value: Null and None throw before anything is stored. The marks and the bound
// values must keep the same order, the chosen record id first.
qint64 InsertForeign(const TestDb& db, const Row& r, std::optional<qint64> wideId) {
    const bool pg = db.dbms() == Dbms::PostgreSQL;
    QStringList columns, marks;
    if (wideId) {
        columns << QStringLiteral("PosRecordId");
        marks << QStringLiteral("?");
    }
    for (int c = 0; c < kColumns; ++c) {
        columns << QString::fromLatin1(kColumnNames[c]);
        // These conditions must agree with the binding below: bytes that are no UTF-8 go in as a
        // blob, which the cast makes a text again, and a server real goes in as text.
        if (r[c].kind == Cell::Kind::Text && !r[c].text()) marks << QStringLiteral("CAST(? AS TEXT)");
        else if (pg && r[c].kind == Cell::Kind::Real) marks << QStringLiteral("CAST(? AS DOUBLE PRECISION)");
        else marks << QStringLiteral("?");
    }
    QString sql = QStringLiteral("INSERT INTO App7316Position (%1) VALUES (%2)").arg(columns.join(u','), marks.join(u','));
    if (pg) sql += QStringLiteral(" RETURNING PosRecordId");
    QSqlQuery q(db.db());
    if (!q.prepare(sql)) throw std::runtime_error(q.lastError().text().toStdString());
    if (wideId) q.addBindValue(*wideId);
    for (const Cell& cell : r) {
        switch (cell.kind) {
        case Cell::Kind::Integer: q.addBindValue(cell.integer); break;
        // The server gets the exact text; SQLite the double itself.
        case Cell::Kind::Real: q.addBindValue(pg ? QVariant(ExactText(cell.real())) : QVariant(cell.real())); break;
        case Cell::Kind::Text:
            if (const auto t = cell.text()) q.addBindValue(*t);
            else q.addBindValue(cell.bytes);   // a blob, cast to a text of these bytes
            break;
        default: throw std::runtime_error("InsertForeign: a cell without a value");
        }
    }
    Run(q, sql);
    // A chosen id is known already; otherwise the server returns it through RETURNING and SQLite
    // through lastInsertId.
    if (wideId) return *wideId;
    if (pg) {
        if (!q.next()) throw std::runtime_error("InsertForeign: no record id returned");
        return q.value(0).toLongLong();
    }
    return q.lastInsertId().toLongLong();
}

// An id that is not in the table deletes nothing and raises no error.
void DeleteForeign(const TestDb& db, qint64 id) {
    QSqlQuery q(db.db());
    q.prepare(QStringLiteral("DELETE FROM App7316Position WHERE PosRecordId = ?"));
    q.addBindValue(id);
    Run(q, QStringLiteral("DeleteForeign"));
}

std::optional<qint64> SqliteSequence(const TestDb& db) {
    const QVariant v = db.scalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'App7316Position'"));
    if (!v.isValid() || v.isNull()) return std::nullopt;
    return v.toLongLong();
}

// An insert with a large record id raises the counter, and deleting that row does not lower it.
// Delete the row first, as the next id also stays above the largest one in the table.
void RestoreSqliteSequence(const TestDb& db, std::optional<qint64> seq) {
    if (seq) db.exec(QStringLiteral("UPDATE sqlite_sequence SET seq = %1 WHERE name = 'App7316Position'").arg(*seq));
    else db.exec(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = 'App7316Position'"));
}

// Calls must come in pairs. While the table is renamed, ReadRows, InsertForeign and DeleteForeign
// fail as well, since they use its usual name.
void HidePositionTable(const TestDb& db, bool hide) {
    db.exec(hide ? QStringLiteral("ALTER TABLE App7316Position RENAME TO App7316PositionWeg")
                 : QStringLiteral("ALTER TABLE App7316PositionWeg RENAME TO App7316Position"));
}

}  // namespace app::test::clerks
