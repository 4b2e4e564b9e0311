// The position rows on SQLite through the sqlite3 handle of the connection Qt SQL opened: each
// row stepped and bound by position, without a QVariant per value. The transaction (BEGIN
// IMMEDIATE, COMMIT) stays the WriteTransaction's on the same connection.
#include "components/positions/PositionRows.h"

#include "components/db/NativeHandle.h"
#include "components/db/Reconnect.h"
#include "components/db/WriteTransaction.h"
#include "components/positions/PositionCodes.h"
#include "components/positions/PositionSql.h"
#include <QSqlDatabase>
#include <QStringDecoder>
#include <QVariant>

#include <sqlite3.h>

#include <memory>
#include <string>

namespace app {
namespace {

struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

DriverFailure SqliteFailureOf(sqlite3* h) {
    return {QString::number(sqlite3_extended_errcode(h)), QString::fromUtf8(sqlite3_errmsg(h)), QString(), false, false};
}

sqlite3* OpenHandle(QSqlDatabase& db) {
    sqlite3* h = SqliteHandleOf(db);
    // Closed under us: the classifier sees the connection gone and it is opened again.
    if (!h) throw RowsFailure{{QString(), QStringLiteral("Die Verbindung ist nicht geöffnet."), QString(), true, false}};
    return h;
}

// Stored UTF-8 as it is, a leading byte order mark kept. A TEXT whose bytes are not UTF-8
// (another program's) is read as SQLite itself reads it as UTF-16; a BLOB's bytes are read as
// UTF-8, each bad byte a U+FFFD. Neither is written back unless the clerk changes it.
QString TextOf(sqlite3_stmt* s, int c, bool blob) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decode(QByteArrayView(p, sqlite3_column_bytes(s, c)));
    if (blob || !decode.hasError()) return text;
    // This frees the UTF-8 buffer read above, which is not used again.
    return QString(static_cast<const QChar*>(sqlite3_column_text16(s, c)),
                   sqlite3_column_bytes16(s, c) / qsizetype(sizeof(QChar)));
}

// A column of the current row as MapRow reads it.
struct SqliteRow {
    sqlite3_stmt* s;
    qint64 recordId() const { return sqlite3_column_int64(s, possql::RecordId); }
    QString text(int c) const {
        switch (sqlite3_column_type(s, c)) {
        case SQLITE_NULL: return QString();
        case SQLITE_INTEGER: return QString::number(qint64(sqlite3_column_int64(s, c)));
        case SQLITE_FLOAT: return QString::number(sqlite3_column_double(s, c), 'g', QLocale::FloatingPointShortest);
        case SQLITE_BLOB: return TextOf(s, c, true);
        default: return TextOf(s, c, false);
        }
    }
    double real(int c) const {
        switch (sqlite3_column_type(s, c)) {
        case SQLITE_FLOAT:
        case SQLITE_INTEGER: return sqlite3_column_double(s, c);
        case SQLITE_NULL: return 0;
        default: return text(c).toDouble();   // a number as text; anything else reads as 0
        }
    }
    int32_t id(int c, const OrderRef& o, qint64 rec, const char* column) const {
        switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER: return StoredId(o, rec, column, qint64(sqlite3_column_int64(s, c)));
        case SQLITE_FLOAT: return StoredId(o, rec, column, QVariant(sqlite3_column_double(s, c)));
        case SQLITE_NULL: return 0;
        default: return StoredId(o, rec, column, QVariant(text(c)));
        }
    }
};

class SqliteRows final : public PositionRows {
public:
    const char* route() const override { return "sqlite"; }

    std::optional<qint64> readVersion(QSqlDatabase& db, const OrderRef& o) override {
        sqlite3* h = OpenHandle(db);
        Statement st = readOrder(db, h, possql::kSelectVersion, o);
        const int rc = sqlite3_step(st.get());
        if (rc == SQLITE_ROW) return qint64(sqlite3_column_int64(st.get(), 0));
        if (rc != SQLITE_DONE) throw RowsFailure{SqliteFailureOf(h)};
        return std::nullopt;
    }

    void readRows(QSqlDatabase& db, const OrderRef& o, const PositionStore::RowSink& row) override {
        sqlite3* h = OpenHandle(db);
        Statement st = readOrder(db, h, possql::kSelectRows, o);
        possql::RowTexts texts;
        SqliteRow r{st.get()};
        for (;;) {
            const int rc = sqlite3_step(st.get());
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) throw RowsFailure{SqliteFailureOf(h)};
            int32_t id = 0;
            PositionData d = possql::MapRow(r, o, texts, id);
            row(id, std::move(d));
        }
    }

    std::optional<RecentPartValues> readRecent(QSqlDatabase& db, int32_t company, const QString& partNumber) override {
        sqlite3* h = OpenHandle(db);
        KickAnswerWatch(db.connectionName());
        Statement st = prepareRead(h, possql::kSelectRecent);
        int i = 0;
        Binder bind{st.get(), i};
        bind(company);
        bind(company);
        bind(partNumber);
        const int rc = sqlite3_step(st.get());
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) throw RowsFailure{SqliteFailureOf(h)};
        SqliteRow r{st.get()};
        return possql::MapRecent(r, company);
    }

    std::vector<int32_t> write(WriteTransaction& tx, const RowsSave& s) override {
        sqlite3* h = SqliteHandleOf(tx.database());
        if (!h) tx.fail(DriverFailure{QString(), QStringLiteral("Die Verbindung ist nicht geöffnet."), QString(), true, false});
        const OrderRef& o = s.order;
        {
            Statement st = prepare(tx, h, s.version ? std::string(possql::kBumpVersion)
                                                     : possql::FirstVersionSql(Dbms::SQLite));
            sqlite3_bind_int(st.get(), 1, o.company);
            sqlite3_bind_int(st.get(), 2, o.order);
            if (s.version) sqlite3_bind_int64(st.get(), 3, *s.version);
            if (run(tx, h, st.get()) != 1) throw PositionRefusal{PosCode::ChangedByOther};
        }
        if (s.changed) {
            std::vector<std::pair<uint32_t, Statement>> prepared;
            for (const PositionStore::Changed& c : *s.changed) {
                auto it = std::find_if(prepared.begin(), prepared.end(), [&](const auto& u) { return u.first == c.columns; });
                if (it == prepared.end()) {
                    prepared.emplace_back(c.columns, prepare(tx, h, possql::UpdateSql(c.columns)));
                    it = prepared.end() - 1;
                }
                sqlite3_stmt* st = it->second.get();
                int i = 0;
                possql::ForEachChanged(*c.data, c.columns, Binder{st, i});
                sqlite3_bind_int(st, ++i, c.recordId);
                sqlite3_bind_int(st, ++i, o.company);
                sqlite3_bind_int(st, ++i, o.order);
                if (run(tx, h, st) != 1) throw PositionRefusal{PosCode::ChangedByOther};
            }
        }
        std::vector<int32_t> ids;
        if (s.news && !s.news->empty()) {
            Statement st = prepare(tx, h, possql::InsertSql(1, false));
            ids.reserve(s.news->size());
            for (const PositionData* d : *s.news) {
                int i = 0;
                sqlite3_bind_int(st.get(), ++i, o.company);
                sqlite3_bind_int(st.get(), ++i, o.order);
                possql::ForEachNew(*d, Binder{st.get(), i});
                run(tx, h, st.get());
                ids.push_back(NewRecordId(sqlite3_last_insert_rowid(h)));
            }
        }
        if (s.removeOne) {
            Statement st = prepare(tx, h, possql::kDeleteOne);
            sqlite3_bind_int(st.get(), 1, *s.removeOne);
            sqlite3_bind_int(st.get(), 2, o.company);
            sqlite3_bind_int(st.get(), 3, o.order);
            if (run(tx, h, st.get()) != 1) throw PositionRefusal{PosCode::ChangedByOther};
        }
        if (s.removeAll) {
            Statement st = prepare(tx, h, possql::kDeleteAll);
            sqlite3_bind_int(st.get(), 1, o.company);
            sqlite3_bind_int(st.get(), 2, o.order);
            run(tx, h, st.get());
        }
        return ids;
    }

private:
    // Texts bound as UTF-16 (SQLite stores them in the file's encoding); never a NULL: the columns
    // are NOT NULL, and a null QString has no data.
    struct Binder {
        sqlite3_stmt* st;
        int& i;
        void operator()(const QString& v) const {
            static const char16_t empty[1] = {0};
            const void* p = v.isEmpty() ? static_cast<const void*>(empty) : static_cast<const void*>(v.utf16());
            sqlite3_bind_text16(st, ++i, p, static_cast<int>(v.size() * sizeof(QChar)), SQLITE_STATIC);
        }
        void operator()(int32_t v) const { sqlite3_bind_int(st, ++i, v); }
        void operator()(double v) const { sqlite3_bind_double(st, ++i, v); }
    };

    static Statement prepareRead(sqlite3* h, const char* sql) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(h, sql, -1, 0, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            throw RowsFailure{SqliteFailureOf(h)};
        }
        return Statement(raw);
    }

    static Statement readOrder(QSqlDatabase& db, sqlite3* h, const char* sql, const OrderRef& o) {
        KickAnswerWatch(db.connectionName());
        Statement st = prepareRead(h, sql);
        sqlite3_bind_int(st.get(), 1, o.company);
        sqlite3_bind_int(st.get(), 2, o.order);
        return st;
    }

    static Statement prepare(WriteTransaction& tx, sqlite3* h, const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(h, sql.c_str(), static_cast<int>(sql.size()), 0, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            tx.fail(SqliteFailureOf(h));
        }
        return Statement(raw);
    }

    // One statement with the values bound: the rows it changed. Reset for the next values; the
    // bound texts are the caller's until then.
    static int run(WriteTransaction& tx, sqlite3* h, sqlite3_stmt* st) {
        tx.step();
        if (sqlite3_step(st) != SQLITE_DONE) {
            const DriverFailure f = SqliteFailureOf(h);
            sqlite3_reset(st);
            tx.fail(f);
        }
        sqlite3_reset(st);
        return sqlite3_changes(h);
    }
};

}  // namespace

std::unique_ptr<PositionRows> MakeSqliteRows() { return std::make_unique<SqliteRows>(); }

}  // namespace app
