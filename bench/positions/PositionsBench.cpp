// Order position component against the floor of the same statements run directly on QSqlQuery.
// SQLite always; PostgreSQL when the test server's APP7316_TEST_PG_* variables are set.
#include "common/Error.h"
#include "components/positions/DbPositions.h"
#include "tools/schema/Schema.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <stdexcept>

using namespace app;

namespace {

// Must match the company that prepare inserts and the literal 1 in Register's version rows.
constexpr int32_t kCompany = 1;

// One benchmark database behind a named Qt connection that the component and the floor share. The
// two factories create and fill it, and the destructor removes it. The benchmarks hold plain
// pointers to it, so it must live until they have run.
class BenchDb {
public:
    static std::unique_ptr<BenchDb> Sqlite() {
        // Plain new, because make_unique cannot reach the private constructor. Should a later step
        // throw, the unique_ptr still runs the destructor and the connection is removed.
        auto b = std::unique_ptr<BenchDb>(new BenchDb(Dbms::SQLite));
        if (!b->dir_.isValid()) throw std::runtime_error("no temporary folder");
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), b->conn_);
        d.setDatabaseName(b->dir_.filePath(QStringLiteral("bench.sqlite")));
        if (!d.open()) throw std::runtime_error(d.lastError().text().toStdString());
        b->prepare();
        return b;
    }
    // Null when the server's variables are missing.
    static std::unique_ptr<BenchDb> Postgres() {
        // All five variables are required; one that is unset or empty is enough to leave
        // PostgreSQL out.
        for (const char* v : {"APP7316_TEST_PG_HOST", "APP7316_TEST_PG_PORT", "APP7316_TEST_PG_USER",
                              "APP7316_TEST_PG_PASSWORD", "APP7316_TEST_PG_DB"})
            if (qEnvironmentVariableIsEmpty(v)) return nullptr;
        auto b = std::unique_ptr<BenchDb>(new BenchDb(Dbms::PostgreSQL));
        // Sixteen hex digits of a fresh UUID keep parallel runs on one server apart. The name is
        // lower case, so PostgreSQL leaves it unchanged although it is not quoted.
        b->pgName_ = QStringLiteral("bench_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(16));
        {
            // CREATE DATABASE has to be issued from another database, and so does the later DROP.
            // This connection therefore stays open under the name with _admin, where the
            // destructor finds it.
            QSqlDatabase admin = b->pgOpen(b->conn_ + QStringLiteral("_admin"), qEnvironmentVariable("APP7316_TEST_PG_DB"));
            QSqlQuery q(admin);
            // template0 allows an encoding other than that of the server's default template. A
            // database name cannot be a bound parameter, so it is put into the text.
            if (!q.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(b->pgName_)))
                throw std::runtime_error(q.lastError().text().toStdString());
        }
        // The returned handle is not needed; the connection stays registered under conn_, and db()
        // fetches it from there.
        b->pgOpen(b->conn_, b->pgName_);
        b->prepare();
        return b;
    }
    // The order matters: the work connection is closed and removed first, then the database is
    // dropped through the admin connection, and that goes last. The inner blocks end the handles
    // before each removeDatabase, and false keeps database() from opening a closed connection
    // again.
    ~BenchDb() {
        { QSqlDatabase d = QSqlDatabase::database(conn_, false); d.close(); }
        QSqlDatabase::removeDatabase(conn_);
        if (!pgName_.isEmpty()) {
            {
                QSqlDatabase admin = QSqlDatabase::database(conn_ + QStringLiteral("_admin"), false);
                QSqlQuery q(admin);
                // IF EXISTS covers a run whose CREATE DATABASE failed, since pgName_ is set before
                // it. FORCE ends sessions still connected, which would otherwise block the drop.
                q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(pgName_));
                admin.close();
            }
            QSqlDatabase::removeDatabase(conn_ + QStringLiteral("_admin"));
        }
    }

    Dbms dbms() const { return dbms_; }
    const QString& connection() const { return conn_; }
    // Fetches the handle anew on each call instead of keeping one as a member, so no stored copy
    // is in the way when the destructor removes the connection.
    QSqlDatabase db() const { return QSqlDatabase::database(conn_, false); }
    // Throws with the statement in the message, so a failed setup step names itself in main's
    // output.
    void exec(const QString& sql) const {
        QSqlQuery q(db());
        if (!q.exec(sql)) throw std::runtime_error((sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
    }
    // Component configured for an order of company 1.
    AdditionalPositionsPtr set(int32_t order) const {
        // Comes back configured but not loaded; the callers run LoadPositions before they touch
        // positions or save. Each call makes a separate component on the same connection.
        auto s = CreateDbAdditionalPositions(conn_, dbms_);
        s->SetApplicationNumber(7316);
        s->SetCompanyId(kCompany);
        s->SetOrderId(order);
        s->SetSetting1(1);
        s->SetSetting2(0);
        s->SetSetting3(2);
        return s;
    }
    void addOrder(int32_t order) const {
        // Writes the order row alone. Positions and the version row come from seed or, for the
        // orders of the SaveNew benchmarks, from Register.
        exec(QStringLiteral("INSERT INTO Auftrag (AufCompanyId, AufProcessId) VALUES (%1, %2)").arg(kCompany).arg(order));
    }
    // n stored positions (written by the component itself).
    void seed(int32_t order, int n) const {
        addOrder(order);
        auto s = set(order);
        // Load and save report success as 0; anything else stops the setup here instead of
        // distorting a later timing.
        if (s->LoadPositions() != 0) throw std::runtime_error("seed: load refused");
        for (int i = 0; i < n; ++i) fill(*s->Positions().Add(QStringLiteral("Pos%1").arg(i + 1)), i);
        if (s->SavePositions() != 0) throw std::runtime_error("seed: save refused");
    }
    void clearPositions(int32_t order) const {
        // Touches the position table and not the version row, so a version number read before the
        // delete can still be used after it.
        exec(QStringLiteral("DELETE FROM App7316Position WHERE PosCompanyId = %1 AND PosOrderId = %2")
                 .arg(kCompany)
                 .arg(order));
    }
    // Derives the values from i, so a row is the same in every run: i = 105 gives price 17.5,
    // quantity 1, part number T-100105 and size M25. floorInsertNew binds the same values by the
    // same formulas; change both together, or the two sides write different data.
    static void fill(Position& p, int i) {
        p.SetDescription(QStringLiteral("Zusatzposition Nr. %1 für Größe M%2").arg(i).arg(i % 40));
        p.SetUnit(QStringLiteral("Stück"));
        p.SetUnitPrice(12.5 + i % 100);
        p.SetQuantity(1 + i % 7);
        p.SetPartNumber(QStringLiteral("T-%1").arg(100000 + i));
        p.SetTypeId(10);
        p.SetProductClass(1);
        p.SetKeyKind(QStringLiteral("EigenerKey"));
    }

private:
    // The connection name is fixed per DBMS, so only one BenchDb of each kind can exist at a time:
    // Qt replaces a connection when another is added under its name.
    explicit BenchDb(Dbms dbms)
        : dbms_(dbms), conn_(QStringLiteral("bench_positions_%1").arg(dbms == Dbms::SQLite ? "sqlite" : "pg")) {}
    // Used for the admin and the work connection alike; they differ in name and database. Throws
    // if the server refuses, so a returned handle is open.
    QSqlDatabase pgOpen(const QString& name, const QString& database) {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        d.setHostName(qEnvironmentVariable("APP7316_TEST_PG_HOST"));
        d.setPort(qEnvironmentVariable("APP7316_TEST_PG_PORT").toInt());
        d.setUserName(qEnvironmentVariable("APP7316_TEST_PG_USER"));
        d.setPassword(qEnvironmentVariable("APP7316_TEST_PG_PASSWORD"));
        d.setDatabaseName(database);
        if (!d.open()) throw std::runtime_error(("PostgreSQL: " + d.lastError().text()).toStdString());
        return d;
    }
    void prepare() {
        // The schema has to exist before the company row can go in.
        CreateSchema(db(), dbms_);
        exec(QStringLiteral("INSERT INTO Company (CompCompId, CompDescription1) VALUES (1, 'Bench')"));
    }

    Dbms dbms_;
    QString conn_;
    QString pgName_;
    // Destroyed after the destructor's body has run, so the SQLite connection is closed before the
    // folder with its file is deleted.
    QTemporaryDir dir_;
};

// --- the floor: the component's statements by hand ---------------------------------------------

void floorBegin(const BenchDb& b) {
    // BEGIN IMMEDIATE takes SQLite's write lock at the start and not at the first write. Qt's
    // transaction() sends a plain BEGIN, hence the statement by hand.
    if (b.dbms() == Dbms::SQLite) b.exec(QStringLiteral("BEGIN IMMEDIATE"));
    else if (!b.db().transaction()) throw std::runtime_error("BEGIN failed");
}
// Counterpart to floorBegin with the same split: a transaction begun by statement is ended by
// statement.
void floorCommit(const BenchDb& b) {
    if (b.dbms() == Dbms::SQLite) b.exec(QStringLiteral("COMMIT"));
    else if (!b.db().commit()) throw std::runtime_error("COMMIT failed");
}
qint64 floorVersion(const BenchDb& b, int32_t order) {
    QSqlQuery q(b.db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT PvVersion FROM App7316PositionVersion WHERE PvCompanyId = ? AND PvOrderId = ?"));
    q.addBindValue(kCompany);
    q.addBindValue(order);
    if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
    // -1 stands for an order without a version row. floorBump with -1 then matches no row and
    // throws.
    return q.next() ? q.value(0).toLongLong() : -1;
}
// Raises the version only if the stored one is still the caller's: with 5 on both sides, the row
// and the caller's variable become 6. If the row has moved on or is missing, no row is affected
// and it throws. The caller's copy is raised after success, so the next iteration needs no new
// read.
void floorBump(const BenchDb& b, int32_t order, qint64& version) {
    QSqlQuery q(b.db());
    q.prepare(QStringLiteral("UPDATE App7316PositionVersion SET PvVersion = PvVersion + 1 "
                             "WHERE PvCompanyId = ? AND PvOrderId = ? AND PvVersion = ?"));
    q.addBindValue(kCompany);
    q.addBindValue(order);
    q.addBindValue(version);
    if (!q.exec() || q.numRowsAffected() != 1) throw std::runtime_error("version bump failed");
    ++version;
}

// The members are grouped by type, not in column order; BM_Load fills them by position, so a
// change here must be followed there.
struct Row {
    int32_t id, typeId, productClass;
    QString key, keyKind, partNumber, unit, description;
    double unitPrice, quantity;
};

// Each iteration is one complete load: through a newly made component, or as the floor's three
// queries with the rows copied into a vector.
void BM_Load(benchmark::State& state, const BenchDb* b, bool component, int32_t order) {
    for (auto _ : state) {
        if (component) {
            auto s = b->set(order);
            if (s->LoadPositions() != 0) state.SkipWithError("load refused");
            benchmark::DoNotOptimize(s->Positions().Count());
            continue;
        }
        QSqlDatabase db = b->db();
        {
            // Looks up the order before its positions are read. The row itself is not used; the
            // query is here for its cost.
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT MaPrProcessId FROM Q7316_Auftrags_Liste_G_Status "
                                     "WHERE MaPrCompanyId = ? AND MaPrProcessId = ?"));
            q.addBindValue(kCompany);
            q.addBindValue(order);
            q.exec();
            q.next();
        }
        benchmark::DoNotOptimize(floorVersion(*b, order));
        std::vector<Row> rows;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, "
                                 "PosQuantity, PosUnit, PosProductClass, PosDescription FROM App7316Position "
                                 "WHERE PosCompanyId = ? AND PosOrderId = ? ORDER BY PosRecordId"));
        q.addBindValue(kCompany);
        q.addBindValue(order);
        if (!q.exec()) state.SkipWithError("select failed");
        // The initializers follow Row's members, not the columns: column 3 (PosTypeId) comes
        // second, column 8 (PosProductClass) third, and the two doubles from columns 5 and 6 last.
        while (q.next())
            rows.push_back({q.value(0).toInt(), q.value(3).toInt(), q.value(8).toInt(), q.value(1).toString(),
                            q.value(2).toString(), q.value(4).toString(), q.value(7).toString(), q.value(9).toString(),
                            q.value(5).toDouble(), q.value(6).toDouble()});
        benchmark::DoNotOptimize(rows.size());
    }
    // The argument must equal the number of positions seeded for the order, since the rows read
    // are not checked against it.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Measures saving when one position among n has changed. Loading is left out: the component is
// loaded once before the loop, and the floor reads its version and record id once.
void BM_SaveOneChanged(benchmark::State& state, const BenchDb* b, bool component, int32_t order) {
    const int n = static_cast<int>(state.range(0));
    if (component) {
        auto s = b->set(order);
        if (s->LoadPositions() != 0) state.SkipWithError("load refused");
        // Takes a position from the middle: n = 1000 gives index 500. The order must hold more
        // than n / 2 positions.
        const PositionPtr p = s->Positions().Items()[static_cast<size_t>(n / 2)];
        double q = 1;
        for (auto _ : state) {
            // Counts up (2, 3, 4 and so on), so successive saves each have a new quantity to
            // write.
            p->SetQuantity(q += 1);
            if (s->SavePositions() != 0) state.SkipWithError("save refused");
        }
        return;
    }
    // Read once; floorBump keeps it in step with the table from then on.
    qint64 version = floorVersion(*b, order);
    int32_t id;
    {
        QSqlQuery q(b->db());
        q.exec(QStringLiteral("SELECT MIN(PosRecordId) FROM App7316Position WHERE PosOrderId = %1").arg(order));
        q.next();
        // Relies on the order's record ids being consecutive, as one uninterrupted seed leaves
        // them: a smallest id of 5001 with n = 1000 gives 5501. An id that does not exist makes
        // the update report an error below.
        id = q.value(0).toInt() + n / 2;
    }
    double quantity = 1;
    for (auto _ : state) {
        floorBegin(*b);
        floorBump(*b, order, version);
        QSqlQuery q(b->db());
        // Writes the nine data columns although just the quantity differs between iterations.
        // Company and order in the condition keep an id from another order from matching.
        q.prepare(QStringLiteral("UPDATE App7316Position SET PosKey = ?, PosKeyKind = ?, PosTypeId = ?, "
                                 "PosPartNumber = ?, PosUnitPrice = ?, PosQuantity = ?, PosUnit = ?, "
                                 "PosProductClass = ?, PosDescription = ? "
                                 "WHERE PosRecordId = ? AND PosCompanyId = ? AND PosOrderId = ?"));
        // The twelve values are bound by position: nine for SET, then the three of the WHERE
        // clause.
        for (const QVariant& v : {QVariant(QStringLiteral("Pos1")), QVariant(QStringLiteral("EigenerKey")), QVariant(10),
                                  QVariant(QStringLiteral("T-1")), QVariant(12.5), QVariant(quantity += 1),
                                  QVariant(QStringLiteral("Stück")), QVariant(1), QVariant(QStringLiteral("Zusatz")),
                                  QVariant(id), QVariant(kCompany), QVariant(order)})
            q.addBindValue(v);
        if (!q.exec() || q.numRowsAffected() != 1) state.SkipWithError("update failed");
        // Releases the statement before the commit, while the query object is still in scope.
        q.finish();
        floorCommit(*b);
    }
}

// Writes n new positions in one transaction, with the version raised first. If a step throws, the
// commit is not reached. The caller's version must match the table, or floorBump throws before the
// first insert.
void floorInsertNew(const BenchDb& b, int32_t order, int n, qint64& version) {
    floorBegin(b);
    floorBump(b, order, version);
    QSqlDatabase db = b.db();
    // Appends eleven values in the order of cols. The PostgreSQL branch binds the record id just
    // before calling this, which makes twelve.
    auto bindRow = [&](QSqlQuery& q, int i) {
        q.addBindValue(kCompany);
        q.addBindValue(order);
        q.addBindValue(QStringLiteral("Pos%1").arg(i + 1));
        q.addBindValue(QStringLiteral("EigenerKey"));
        q.addBindValue(10);
        q.addBindValue(QStringLiteral("T-%1").arg(100000 + i));
        q.addBindValue(12.5 + i % 100);
        q.addBindValue(double(1 + i % 7));
        q.addBindValue(QStringLiteral("Stück"));
        q.addBindValue(1);
        q.addBindValue(QStringLiteral("Zusatzposition Nr. %1 für Größe M%2").arg(i).arg(i % 40));
    };
    // Leaves out PosRecordId: SQLite assigns it during the insert, while the PostgreSQL branch
    // puts it in front of this list.
    const QString cols = QStringLiteral("PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, "
                                        "PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription");
    std::vector<qint64> ids;
    // SQLite runs inside the process, so one prepared insert per row is cheap. On PostgreSQL each
    // statement is a round trip to the server, so ids and rows go in bulk.
    if (b.dbms() == Dbms::SQLite) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO App7316Position (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(cols));
        for (int i = 0; i < n; ++i) {
            bindRow(q, i);
            if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
            ids.push_back(q.lastInsertId().toLongLong());
        }
    } else {
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            // Draws n ids from the column's sequence in one round trip, one per row of the series.
            // The column name must be lower case here, because pg_get_serial_sequence does not
            // fold it as SQL does with unquoted names.
            q.prepare(QStringLiteral("SELECT nextval(pg_get_serial_sequence('app7316position', 'posrecordid')) "
                                     "FROM generate_series(1, CAST(? AS INTEGER))"));
            q.addBindValue(n);
            if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
            while (q.next()) ids.push_back(q.value(0).toLongLong());
        }
        // 500 rows of 12 values make 6,000 parameters, well below PostgreSQL's limit of 65,535 for
        // one statement.
        constexpr int kBatch = 500;
        QSqlQuery q(db);
        int prepared = 0;
        for (int from = 0; from < n; from += kBatch) {
            const int rows = std::min(kBatch, n - from);
            // Prepares again only when the batch size changes: 10,000 rows are 20 equal batches
            // and one prepare; 1,200 rows would be 500, 500 and 200, and two prepares.
            if (rows != prepared) {
                QString sql = QStringLiteral("INSERT INTO App7316Position (PosRecordId, %1) VALUES ").arg(cols);
                for (int i = 0; i < rows; ++i)
                    sql += (i ? QStringLiteral(", ") : QString()) + QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
                q.prepare(sql);
                prepared = rows;
            }
            for (int i = from; i < from + rows; ++i) {
                // The id comes first, as in the column list; i counts across batches, so it
                // indexes ids directly.
                q.addBindValue(ids[static_cast<size_t>(i)]);
                bindRow(q, i);
            }
            if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
        }
    }
    floorCommit(b);
    benchmark::DoNotOptimize(ids.size());
}

// Measures writing n positions into an empty order. Emptying the order and building the
// component's positions happen while the clock is stopped, so the component is timed for
// SavePositions alone.
void BM_SaveNew(benchmark::State& state, const BenchDb* b, bool component, int32_t order) {
    const int n = static_cast<int>(state.range(0));
    // Used by the floor alone, which carries it through the iterations; clearPositions leaves the
    // version row as it is.
    qint64 version = floorVersion(*b, order);
    for (auto _ : state) {
        state.PauseTiming();
        // Removes what the previous iteration wrote, so each save starts from an empty order.
        b->clearPositions(order);
        AdditionalPositionsPtr s;
        if (component) {
            s = b->set(order);
            if (s->LoadPositions() != 0) state.SkipWithError("load refused");
            for (int i = 0; i < n; ++i) BenchDb::fill(*s->Positions().Add(QStringLiteral("Pos%1").arg(i + 1)), i);
        }
        state.ResumeTiming();
        if (component) {
            if (s->SavePositions() != 0) state.SkipWithError("save refused");
        } else {
            floorInsertNew(*b, order, n, version);
        }
        state.PauseTiming();
        // Frees the component and its n positions while the clock is stopped; otherwise the
        // cleanup would count as saving.
        s.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Seeds the orders and then registers the benchmarks on them, so seeding takes place even for
// benchmarks the filter leaves out. The pointer is kept by the registered benchmarks and must stay
// valid until they have run.
void Register(const BenchDb* b, const char* name) {
    const std::string db = name;
    // Orders: 10 load, 20/21 one change among 1,000/10,000 (30/31 for the floor), 40/41 new rows.
    b->seed(10, 10000);
    // The sizes must match the Arg values below. Component and floor save to different orders, so
    // neither meets rows or versions the other left behind.
    b->seed(20, 1000);
    b->seed(21, 10000);
    b->seed(30, 1000);
    b->seed(31, 10000);
    for (int32_t o : {40, 41}) {
        b->addOrder(o);
        // These orders do not go through seed, so their version row is written here. Without it
        // floorVersion would return -1 and floorBump would throw for order 41.
        b->exec(QStringLiteral("INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) "
                               "VALUES (1, %1, 1)").arg(o));
    }
    for (const bool component : {true, false}) {
        const std::string who = component ? "Component" : "Floor";
        // Both variants can share order 10, because loading changes nothing.
        benchmark::RegisterBenchmark((db + "/Load/" + who).c_str(), BM_Load, b, component, 10)
            ->Arg(10000)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((db + "/SaveOneChanged/" + who + "/1000").c_str(), BM_SaveOneChanged, b, component,
                                     component ? 20 : 30)
            ->Arg(1000)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((db + "/SaveOneChanged/" + who + "/10000").c_str(), BM_SaveOneChanged, b,
                                     component, component ? 21 : 31)
            ->Arg(10000)
            ->Unit(benchmark::kMicrosecond);
        // Starts from orders without positions; the argument sets how many are written per
        // iteration.
        benchmark::RegisterBenchmark((db + "/SaveNew/" + who).c_str(), BM_SaveNew, b, component, component ? 40 : 41)
            ->Arg(10000)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        // Both databases live in this block, so they are gone before the application object. That
        // also holds when something throws: unwinding runs the destructors, and the PostgreSQL
        // database is dropped.
        auto sqlite = BenchDb::Sqlite();
        Register(sqlite.get(), "SQLite");
        auto pg = BenchDb::Postgres();
        // Without the server's variables the SQLite benchmarks still run.
        if (pg) Register(pg.get(), "PostgreSQL");
        else std::fprintf(stderr, "PostgreSQL benchmarks skipped: APP7316_TEST_PG_* not set "
                                  "(eval \"$(scripts/pg-test-server.sh start DIR)\")\n");
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const Error& e) {
        // Error carries its text in Description(), so it has a handler of its own, placed ahead of
        // the general one.
        std::fprintf(stderr, "%s\n", qPrintable(e.Description()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
