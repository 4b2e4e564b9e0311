// The positions of an order on SQLite through the sqlite3 handle of the very connection Qt SQL
// opened: the same statement stepped here, without a QVariant of every column at every row and
// without reading every text as UTF-16. The values are what QSQLITE's values give through
// QVariant's conversions; a failure is QSQLITE's own (its sentence, SQLite's message, the code).
#include "PositionStore.h"

#include "components/db/NativeHandle.h"
#include "components/db/Reconnect.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace app {
namespace {

struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// The value QSQLITE makes of a column, for the storage classes the fast paths below do not take.
QVariant QtValue(sqlite3_stmt* s, int c) {
    switch (sqlite3_column_type(s, c)) {
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(s, c)), sqlite3_column_bytes(s, c));
    case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(s, c)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(s, c));
    case SQLITE_NULL: return QVariant(QMetaType::fromType<QString>());
    default:
        return QString(static_cast<const QChar*>(sqlite3_column_text16(s, c)),
                       sqlite3_column_bytes16(s, c) / qsizetype(sizeof(QChar)));
    }
}

// q.value(c).toString()
QString TextAt(sqlite3_stmt* s, int c) {
    if (sqlite3_column_type(s, c) != SQLITE_TEXT) return QtValue(s, c).toString();
    const auto* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    return SqliteTextAsQsqlite(s, c, utf8, sqlite3_column_bytes(s, c));
}

// The same for a column whose texts mostly repeat (kind, unit): equal bytes give the last text again.
struct RepeatedText {
    QByteArray lastBytes;
    QString last;
    bool valid = false;
    QString at(sqlite3_stmt* s, int c) {
        if (sqlite3_column_type(s, c) != SQLITE_TEXT) {
            valid = false;
            return QtValue(s, c).toString();
        }
        const auto* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        const int bytes = sqlite3_column_bytes(s, c);
        if (valid && lastBytes.size() == bytes && std::equal(utf8, utf8 + bytes, lastBytes.constData())) return last;
        // Copied first: where SQLite's own UTF-16 conversion decides, it frees the UTF-8 buffer.
        lastBytes = QByteArray(utf8, bytes);
        last = SqliteTextAsQsqlite(s, c, lastBytes.constData(), bytes);
        valid = true;
        return last;
    }
};

// A 32-bit column exactly, or the load refused (StoredId): never cut to 32 bits.
int IntAt(sqlite3_stmt* s, int c, const OrderRef& o, const char* column) {
    const sqlite3_int64 id = sqlite3_column_int64(s, 0);
    if (sqlite3_column_type(s, c) == SQLITE_INTEGER) return StoredId(o, id, column, qint64(sqlite3_column_int64(s, c)));
    return StoredId(o, id, column, QtValue(s, c));
}

// q.value(c).toDouble()
double DoubleAt(sqlite3_stmt* s, int c) {
    if (sqlite3_column_type(s, c) == SQLITE_FLOAT) return sqlite3_column_double(s, c);
    return QtValue(s, c).toDouble();
}

}  // namespace

bool PositionStore::readRowsSqlite(const QString& sql, const OrderRef& o, const QString& what,
                                   const RowSink& row) const {
    QSqlDatabase db = database();
    sqlite3* h = SqliteHandleOf(db);
    if (!h) return false;
    KickAnswerWatch(conn_);
    sqlite3_stmt* raw = nullptr;
    const void* tail = nullptr;
    const int size = static_cast<int>((sql.size() + 1) * qsizetype(sizeof(QChar)));
    const int prepared = sqlite3_prepare16_v2(h, sql.constData(), size, &raw, &tail);
    Statement st(raw);
    if (prepared != SQLITE_OK) {
        const QSqlError e =
            SqliteErrorAsQsqlite(h, "Unable to execute statement", QSqlError::StatementError, prepared);
        st.reset();
        fail(e, what);
    }
    // QSQLITE binds an int as an int.
    sqlite3_bind_int(st.get(), 1, o.company);
    sqlite3_bind_int(st.get(), 2, o.order);

    sqlite3_stmt* s = st.get();
    RepeatedText kinds, units;
    for (;;) {
        const int res = sqlite3_step(s);
        if (res == SQLITE_DONE) break;
        if (res != SQLITE_ROW) {
            // QSQLITE's failure of a fetch: SQLITE_ERROR is generic, the reset gives the specific code.
            const int code = (res == SQLITE_ERROR || res == SQLITE_CONSTRAINT) ? sqlite3_reset(s) : res;
            const QSqlError e = SqliteErrorAsQsqlite(h, "Unable to fetch row", QSqlError::ConnectionError, code);
            st.reset();
            fail(e, what);
        }
        PositionData d;
        d.key = NonNull(TextAt(s, 1));
        d.keyKind = NonNull(kinds.at(s, 2));
        d.typeId = IntAt(s, 3, o, "PosTypeId");
        d.partNumber = NonNull(TextAt(s, 4));
        d.unitPrice = DoubleAt(s, 5);
        d.quantity = DoubleAt(s, 6);
        d.unit = NonNull(units.at(s, 7));
        d.productClass = IntAt(s, 8, o, "PosProductClass");
        d.description = NonNull(TextAt(s, 9));
        row(IntAt(s, 0, o, "PosRecordId"), std::move(d));
    }
    return true;
}

}  // namespace app
