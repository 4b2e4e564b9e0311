/*
 * Reaches SQLite and PostgreSQL directly through sqlite3 and libpq, and shows the rows read in two
 * table models. OpenSqlite and OpenPg give a Db, and the free functions at the end run SQL with ?
 * marks on either kind. Results arrive cell by cell as text through one callback, a null pointer
 * standing for SQL null, while a second callback closes each row. LoadPositions puts the order's
 * version into OrderState, where BumpVersion checks and advances it. The saving functions open no
 * transaction, so a caller that wants them to succeed or fail together puts them between Begin and
 * Commit. Failures leave as std::runtime_error.
 */
#include "Floor.h"

#include <charconv>
#include <cstdlib>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdexcept>

namespace floorapi {

// Answers only for the display role, and other roles and unknown columns get an empty value. The
// row is not checked against the size of rows, so the model's row count must agree with it.
QVariant PositionModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const PositionRow& r = rows[size_t(index.row())];
    switch (index.column()) {
    case 0: return QString::number(r.recordId);
    case 1: return r.description;
    case 2: return r.partNumber;
    case 3: return r.unit;
    // Shortest form that reads back as the same number, with the locale's decimal sign: 12.5 shows
    // as "12,5" in a German locale.
    case 4: return locale_.toString(r.quantity, 'g', QLocale::FloatingPointShortest);
    case 5: return locale_.toString(r.unitPrice, 'g', QLocale::FloatingPointShortest);
    default: return {};
    }
}

// Same scheme as PositionModel; the stored texts are returned as they are, the date included.
QVariant TextModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const TextRow& r = rows[size_t(index.row())];
    switch (index.column()) {
    case 0: return r.id;
    case 1: return r.text;
    case 2: return r.date;
    default: return {};
    }
}

namespace {

// Writes a parameter as libpq's text format needs it.
std::string Text(const Param& p) {
    char buf[64];
    switch (p.kind) {
    case Param::Int: return std::to_string(p.i);
    case Param::Double: {
        // to_chars gives the shortest text that reads back as the same double, always with a point
        // whatever the locale, as SQL expects. It adds no end mark, so the length comes from
        // res.ptr; 64 bytes are ample for this form.
        auto res = std::to_chars(buf, buf + sizeof buf, p.d);
        return std::string(buf, res.ptr);
    }
    case Param::Text: return p.s;
    }
    return {};
}

class SqliteDb final : public Db {
public:
    explicit SqliteDb(const std::string& file) {
        // Without the create flag a wrong path is an error; otherwise SQLite would make a new,
        // empty database.
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open_v2: " + std::string(sqlite3_errmsg(db_)));
        // A locked database is retried for up to 5000 ms before a statement fails as busy.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~SqliteDb() override { sqlite3_close_v2(db_); }
    bool sqlite() const override { return true; }

    // The statement returned belongs to the caller, who must finalize it.
    sqlite3_stmt* Prepare(const std::string& sql, const std::vector<Param>& params) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK)
            throw std::runtime_error("prepare: " + std::string(sqlite3_errmsg(db_)) + ": " + sql);
        Bind(st, params);
        return st;
    }
    void Bind(sqlite3_stmt* st, const std::vector<Param>& params) {
        for (size_t i = 0; i < params.size(); ++i) {
            const Param& p = params[i];
            // SQLite numbers its parameters from 1, the vector from 0.
            const int n = int(i) + 1;
            switch (p.kind) {
            case Param::Int: sqlite3_bind_int64(st, n, p.i); break;
            case Param::Double: sqlite3_bind_double(st, n, p.d); break;
            // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on how
            // long params lives after Prepare returns.
            case Param::Text: sqlite3_bind_text(st, n, p.s.data(), int(p.s.size()), SQLITE_TRANSIENT); break;
            }
        }
    }
    // Hands over each row while stepping, without collecting the result. The text pointer given to
    // cell holds only during that call, so a callback must copy what it wants to keep. rowEnd may
    // be empty, for callers that need no row boundary.
    void Query(const std::string& sql, const std::vector<Param>& params,
               const std::function<void(int, const char*, int)>& cell, const std::function<void()>& rowEnd) override {
        sqlite3_stmt* st = Prepare(sql, params);
        int rc;
        const int columns = sqlite3_column_count(st);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                // The text is fetched before its length: this call may convert the value to UTF-8,
                // and sqlite3_column_bytes then counts that form. SQL null gives a null pointer
                // and length 0.
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                cell(c, t, sqlite3_column_bytes(st, c));
            }
            if (rowEnd) rowEnd();
        }
        // rc holds the last step's outcome, so the statement is released first, whether the loop
        // ended normally or with an error.
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error("step: " + std::string(sqlite3_errmsg(db_)));
    }
    // One step is enough for a statement that returns no rows. The result is the number of rows
    // changed by the latest INSERT, UPDATE or DELETE, so after BEGIN or COMMIT it says nothing
    // about that statement.
    int64_t Exec(const std::string& sql, const std::vector<Param>& params) override {
        sqlite3_stmt* st = Prepare(sql, params);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            throw std::runtime_error("exec: " + std::string(sqlite3_errmsg(db_)) + ": " + sql);
        return sqlite3_changes64(db_);
    }
    // IMMEDIATE takes the write lock at once. A wait for another writer then happens here, under
    // the busy timeout, and not halfway through the save.
    void Begin() override { Exec("BEGIN IMMEDIATE", {}); }
    void Commit() override { Exec("COMMIT", {}); }
    // Prepares once and binds anew for each row, then writes the new id back into it. It opens no
    // transaction, and without one each insert would be committed separately.
    void InsertPositions(int32_t company, int32_t order, std::vector<PositionRow>& rows) override {
        sqlite3_stmt* st = Prepare(
            "INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, "
            "PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {});
        for (PositionRow& r : rows) {
            // These byte arrays must live until the step is done: SQLITE_STATIC tells SQLite to
            // use the memory without copying it.
            const QByteArray key = r.key.toUtf8(), kind = r.keyKind.toUtf8(), part = r.partNumber.toUtf8(),
                             unit = r.unit.toUtf8(), desc = r.description.toUtf8();
            sqlite3_bind_int(st, 1, company);
            sqlite3_bind_int(st, 2, order);
            sqlite3_bind_text(st, 3, key.data(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 4, kind.data(), int(kind.size()), SQLITE_STATIC);
            sqlite3_bind_int(st, 5, r.typeId);
            sqlite3_bind_text(st, 6, part.data(), int(part.size()), SQLITE_STATIC);
            sqlite3_bind_double(st, 7, r.unitPrice);
            sqlite3_bind_double(st, 8, r.quantity);
            sqlite3_bind_text(st, 9, unit.data(), int(unit.size()), SQLITE_STATIC);
            sqlite3_bind_int(st, 10, r.productClass);
            sqlite3_bind_text(st, 11, desc.data(), int(desc.size()), SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("insert: " + std::string(sqlite3_errmsg(db_)));
            // A statement must be reset before it can take new values for the next row.
            sqlite3_reset(st);
            // Valid for the row just inserted on this connection, so it is read before the next
            // step.
            r.recordId = int32_t(sqlite3_last_insert_rowid(db_));
        }
        sqlite3_finalize(st);
    }

private:
    sqlite3* db_ = nullptr;
};

// "?" marks become $1, $2, ... (the statements here hold no "?" inside literals).
std::string Numbered(const std::string& sql) {
    // "a = ? AND b = ?" becomes "a = $1 AND b = $2", so the order of the marks is the order of the
    // parameters.
    std::string out;
    int n = 0;
    for (char c : sql) {
        if (c == '?') {
            out += '$';
            out += std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

class PgDb final : public Db {
public:
    explicit PgDb(const std::string& database) {
        // A variable that is not set throws before any connection is tried, and names itself in
        // the message.
        auto env = [](const char* name) {
            const char* v = std::getenv(name);
            if (!v) throw std::runtime_error(std::string(name) + " is not set");
            return std::string(v);
        };
        const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        // values owns the texts that v points into, so it has to stay alive until the connect call
        // returns. Both pointer arrays follow the same order and end with a null.
        const std::string values[] = {env("APP7316_TEST_PG_HOST"), env("APP7316_TEST_PG_PORT"),
                                      env("APP7316_TEST_PG_USER"), env("APP7316_TEST_PG_PASSWORD"), database};
        const char* v[] = {values[0].c_str(), values[1].c_str(), values[2].c_str(), values[3].c_str(),
                           values[4].c_str(), nullptr};
        // The 0 makes libpq take the database as a plain name and not look for a connection string
        // in it.
        conn_ = PQconnectdbParams(keys, v, 0);
        if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error("PQconnectdbParams: " + std::string(PQerrorMessage(conn_)));
    }
    ~PgDb() override { PQfinish(conn_); }
    bool sqlite() const override { return false; }

    // Sends one statement with text parameters and waits for its result. On success the caller
    // owns the result and must clear it; on failure it is cleared here, after the message has been
    // copied.
    PGresult* Run(const std::string& sql, const std::vector<Param>& params) {
        std::vector<std::string> texts;
        texts.reserve(params.size());
        for (const Param& p : params) texts.push_back(Text(p));
        std::vector<const char*> values;
        values.reserve(texts.size());
        // The pointers refer to the strings in texts, which is complete by now and does not move
        // again.
        for (const std::string& t : texts) values.push_back(t.c_str());
        // No parameter types are given, so the server infers them from the statement. The final 0
        // asks for text results, which the callbacks expect.
        PGresult* r = PQexecParams(conn_, Numbered(sql).c_str(), int(values.size()), nullptr, values.data(), nullptr,
                                   nullptr, 0);
        const ExecStatusType s = PQresultStatus(r);
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            const std::string e = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error("libpq: " + e + ": " + sql);
        }
        return r;
    }
    void Query(const std::string& sql, const std::vector<Param>& params,
               const std::function<void(int, const char*, int)>& cell, const std::function<void()>& rowEnd) override {
        // The whole result is in memory before the first callback, unlike with SQLite. The cell
        // pointers hold until PQclear.
        PGresult* r = Run(sql, params);
        const int rows = PQntuples(r), columns = PQnfields(r);
        for (int i = 0; i < rows; ++i) {
            for (int c = 0; c < columns; ++c) {
                // libpq returns an empty text for SQL null, so null has to be asked for separately
                // to keep the two apart.
                if (PQgetisnull(r, i, c)) cell(c, nullptr, 0);
                else cell(c, PQgetvalue(r, i, c), PQgetlength(r, i, c));
            }
            if (rowEnd) rowEnd();
        }
        PQclear(r);
    }
    int64_t Exec(const std::string& sql, const std::vector<Param>& params) override {
        PGresult* r = Run(sql, params);
        // The count comes as text and is empty for statements such as BEGIN, which gives 0.
        const int64_t n = std::atoll(PQcmdTuples(r));
        PQclear(r);
        return n;
    }
    void Begin() override { Exec("BEGIN", {}); }
    void Commit() override { Exec("COMMIT", {}); }
    // Draws all ids from the sequence first, then inserts the rows with them in batches. The ids
    // are thus known without reading anything back from the inserts.
    void InsertPositions(int32_t company, int32_t order, std::vector<PositionRow>& rows) override {
        if (rows.empty()) return;
        size_t next = 0;
        // One query draws as many values as there are rows, and each goes to the next row in turn.
        // The CAST fixes the type, as generate_series exists for several and the parameter brings
        // none.
        Query("SELECT nextval(pg_get_serial_sequence('app7316position', 'posrecordid')) "
              "FROM generate_series(1, CAST(? AS INTEGER))",
              {Param::I(int64_t(rows.size()))},
              [&](int, const char* t, int) { rows[next++].recordId = int32_t(std::atoll(t)); }, {});
        // 500 rows of 12 values are 6000 parameters, well under the 65535 that one PostgreSQL
        // statement can take. 1200 rows go as 500, 500 and 200.
        constexpr size_t kBatch = 500;
        for (size_t from = 0; from < rows.size(); from += kBatch) {
            const size_t n = std::min(kBatch, rows.size() - from);
            std::string sql = "INSERT INTO App7316Position (PosRecordId, PosCompanyId, PosOrderId, PosKey, PosKeyKind, "
                              "PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, "
                              "PosDescription) VALUES ";
            std::vector<Param> params;
            params.reserve(n * 12);
            for (size_t i = from; i < from + n; ++i) {
                if (i > from) sql += ", ";
                sql += "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
                const PositionRow& r = rows[i];
                // The pushes must follow the column list above exactly, since the marks are
                // numbered by position alone.
                params.push_back(Param::I(r.recordId));
                params.push_back(Param::I(company));
                params.push_back(Param::I(order));
                params.push_back(Param::T(r.key.toStdString()));
                params.push_back(Param::T(r.keyKind.toStdString()));
                params.push_back(Param::I(r.typeId));
                params.push_back(Param::T(r.partNumber.toStdString()));
                params.push_back(Param::D(r.unitPrice));
                params.push_back(Param::D(r.quantity));
                params.push_back(Param::T(r.unit.toStdString()));
                params.push_back(Param::I(r.productClass));
                params.push_back(Param::T(r.description.toStdString()));
            }
            Exec(sql, params);
        }
    }

private:
    pg_conn* conn_ = nullptr;
};

// These three turn a cell into a value. SQL null becomes 0, or a null QString, which differs from
// the empty one that an empty text gives.
int32_t Int(const char* t) { return t ? int32_t(std::atol(t)) : 0; }
double Dbl(const char* t) { return t ? std::strtod(t, nullptr) : 0; }
QString Str(const char* t, int bytes) { return t ? QString::fromUtf8(t, bytes) : QString(); }

}  // namespace

std::unique_ptr<Db> OpenSqlite(const std::string& file) { return std::make_unique<SqliteDb>(file); }
std::unique_ptr<Db> OpenPg(const std::string& database) { return std::make_unique<PgDb>(database); }

// Checks that the order exists, takes its version, then reads its rows in the order of their ids.
// The version is read before the rows, so a save by someone else in between leaves the older
// version here and the next BumpVersion fails.
std::vector<PositionRow> LoadPositions(Db& db, OrderState& st) {
    bool exists = false;
    // The callback runs only if a row came back; the value itself is not needed.
    db.Query("SELECT MaPrProcessId FROM Q7316_Auftrags_Liste_G_Status WHERE MaPrCompanyId = ? AND MaPrProcessId = ?",
             {Param::I(st.company), Param::I(st.order)}, [&](int, const char*, int) { exists = true; });
    if (!exists) throw std::runtime_error("order not found");
    // Cleared first, so an order without a version row ends with no version, not with one from an
    // earlier load.
    st.version.reset();
    db.Query("SELECT PvVersion FROM App7316PositionVersion WHERE PvCompanyId = ? AND PvOrderId = ?",
             {Param::I(st.company), Param::I(st.order)},
             [&](int, const char* t, int) { st.version = std::atoll(t); });
    std::vector<PositionRow> rows;
    PositionRow r;
    db.Query("SELECT PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, "
             "PosProductClass, PosDescription FROM App7316Position WHERE PosCompanyId = ? AND PosOrderId = ? "
             "ORDER BY PosRecordId",
             {Param::I(st.company), Param::I(st.order)},
             [&](int c, const char* t, int n) {
                 // The numbers are places in the select list above; a column added or moved there
                 // has to be moved here too.
                 switch (c) {
                 case 0: r.recordId = Int(t); break;
                 case 1: r.key = Str(t, n); break;
                 case 2: r.keyKind = Str(t, n); break;
                 case 3: r.typeId = Int(t); break;
                 case 4: r.partNumber = Str(t, n); break;
                 case 5: r.unitPrice = Dbl(t); break;
                 case 6: r.quantity = Dbl(t); break;
                 case 7: r.unit = Str(t, n); break;
                 case 8: r.productClass = Int(t); break;
                 case 9: r.description = Str(t, n); break;
                 }
             },
             [&] { rows.push_back(std::move(r)); r = PositionRow{}; });
    return rows;
}

// Both lists come out as pairs of text and number, though the queries deliver the columns
// differently: classSql the number first, typeSql the text first. Each query should give two
// columns, because everything after the first goes into the other half. New entries are appended
// to what the vectors already hold.
void LoadReferenceLists(Db& db, const std::string& classSql, const std::string& typeSql,
                        std::vector<std::pair<QString, int32_t>>& classes,
                        std::vector<std::pair<QString, int32_t>>& types) {
    std::pair<QString, int32_t> e;
    db.Query(classSql, {}, [&](int c, const char* t, int n) { if (c == 0) e.second = Int(t); else e.first = Str(t, n); },
             [&] { classes.push_back(e); });
    db.Query(typeSql, {}, [&](int c, const char* t, int n) { if (c == 0) e.first = Str(t, n); else e.second = Int(t); },
             [&] { types.push_back(e); });
}

// Reads and converts the known classes and types as a validation would, then drops them: the
// function does the work of the two reads but checks nothing.
void ReadValidationSets(Db& db, int32_t company) {
    std::vector<int32_t> classes, types;
    db.Query("SELECT PrKlProduktClass FROM ProduktKlassen WHERE PrKlCompId = ?", {Param::I(company)},
             [&](int, const char* t, int) { classes.push_back(Int(t)); });
    db.Query("SELECT CBItItemId FROM CB_Items WHERE CBItTabellenName = ? AND CBItFeldName = ?",
             {Param::T("SpareParts"), Param::T("SpPaTypeNumber")},
             [&](int, const char* t, int) { types.push_back(Int(t)); });
}

// Guards against two saves from the same loaded state. If version 3 was loaded and someone else
// has since stored 4, the update finds no row with 3, n is 0 and this throws.
void BumpVersion(Db& db, OrderState& st) {
    int64_t n;
    if (st.version) {
        n = db.Exec("UPDATE App7316PositionVersion SET PvVersion = PvVersion + 1 "
                    "WHERE PvCompanyId = ? AND PvOrderId = ? AND PvVersion = ?",
                    {Param::I(st.company), Param::I(st.order), Param::I(*st.version)});
    } else {
        // No version was loaded, so the row is inserted as 1. If another save has inserted it
        // meanwhile, both dialects skip the insert without an error and report 0 rows, which is
        // again a conflict.
        n = db.Exec(db.sqlite() ? "INSERT OR IGNORE INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) "
                                  "VALUES (?, ?, 1)"
                                : "INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) "
                                  "VALUES (?, ?, 1) ON CONFLICT DO NOTHING",
                    {Param::I(st.company), Param::I(st.order)});
    }
    if (n != 1) throw std::runtime_error("version conflict");
    // Advanced only after success, so the next save expects what is now stored. After a
    // transaction that was not committed this number is ahead, and the order must be loaded again.
    st.version = st.version ? *st.version + 1 : 1;
}

// Writes all fields of the row, changed or not. Company and order stand beside the record id, so
// an id from another order matches nothing; it then throws, as it does for a row deleted
// meanwhile.
void UpdatePosition(Db& db, const OrderState& st, const PositionRow& r) {
    const int64_t n = db.Exec(
        "UPDATE App7316Position SET PosKey = ?, PosKeyKind = ?, PosTypeId = ?, PosPartNumber = ?, PosUnitPrice = ?, "
        "PosQuantity = ?, PosUnit = ?, PosProductClass = ?, PosDescription = ? "
        "WHERE PosRecordId = ? AND PosCompanyId = ? AND PosOrderId = ?",
        {Param::T(r.key.toStdString()), Param::T(r.keyKind.toStdString()), Param::I(r.typeId),
         Param::T(r.partNumber.toStdString()), Param::D(r.unitPrice), Param::D(r.quantity),
         Param::T(r.unit.toStdString()), Param::I(r.productClass), Param::T(r.description.toStdString()),
         Param::I(r.recordId), Param::I(st.company), Param::I(st.order)});
    if (n != 1) throw std::runtime_error("row missing");
}

// Reads up to three columns as text. The third is taken as the date only when columns is above 2,
// and further ones are ignored.
std::vector<TextRow> QueryTextRows(Db& db, const std::string& sql, int columns) {
    std::vector<TextRow> rows;
    TextRow r;
    db.Query(sql, {},
             [&](int c, const char* t, int n) {
                 if (c == 0) r.id = Str(t, n);
                 else if (c == 1) r.text = Str(t, n);
                 else if (c == 2 && columns > 2) r.date = Str(t, n);
             },
             [&] { rows.push_back(std::move(r)); r = TextRow{}; });
    return rows;
}

}  // namespace floorapi
