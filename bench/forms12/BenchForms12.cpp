// Timings of the two selection windows' loads through the real Qt SQL adapter.
//   Form2 load: company 13 has 100 orders, company 12 has 1,000,000 (SQLite and PostgreSQL).
//   Form1 fill: 10,000 companies.
// PostgreSQL runs when the APP7316_TEST_PG_* variables of the test server are set.
// At start the query plans of the order query (as the adapter rewrites it) are printed.
#include "components/db/QtDb.h"
#include "forms/Form1/Form1Logic.h"
#include "forms/Form2/Form2Logic.h"
#include "support/TestDb.h"
#include "support/ScriptedServices.h"
#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

using namespace app;

namespace {

// Must stay at 50 or more, because Form2Load expects 50 listed orders for this company too.
constexpr int kFewOrders = 100;
// Form2Load also compares its argument with this value to choose between companies 12 and 13.
constexpr int kManyOrders = 1000000;
constexpr int kCompanies = 10000;

bool HavePg() { return !qEnvironmentVariableIsEmpty("APP7316_TEST_PG_HOST"); }

// Ends the whole program with code 2 on a failed statement, since timings on a partly seeded
// database would mean nothing.
void Exec(QSqlDatabase db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
        std::exit(2);
    }
}

// One database per DBMS, seeded once: the companies and the orders of companies 12 and 13.
struct Seeded {
    // Declared before the connection, so on destruction the connection's reference is released
    // first and the test database after it.
    std::unique_ptr<test::TestDb> db;
    std::shared_ptr<QtDbConnection> connection;
};

// A std::map keeps its elements in place when others are added, so the references handed out by
// Database stay valid until main clears the map.
std::map<Dbms, Seeded>& All() {
    static std::map<Dbms, Seeded> all;
    return all;
}

// Seeds on the first call for a DBMS and returns the stored entry afterwards. The entry goes into
// the map once it is complete, so a lookup cannot find a half-filled one.
Seeded& Database(Dbms dbms) {
    auto& all = All();
    auto it = all.find(dbms);
    if (it != all.end()) return it->second;
    Seeded s;
    s.db = dbms == Dbms::SQLite ? test::MakeSqliteDb(true) : test::MakePgDb(true);
    QSqlDatabase d = s.db->db();
    if (dbms == Dbms::SQLite) {
        // The recursive part stops once x reaches the limit, so the rows are numbered 1 to
        // kCompanies, which includes companies 12 and 13.
        Exec(d, QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                               "INSERT INTO Company SELECT x, 'Mandant ' || x FROM n").arg(kCompanies));
        // One statement makes the million rows inside SQLite, in a single implicit transaction and
        // without a call from here for every row.
        Exec(d, QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                               "INSERT INTO Auftrag SELECT 12, x, 'Auftrag ' || x, '2024-03-05 00:00:00' FROM n")
                    .arg(kManyOrders));
        Exec(d, QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                               "INSERT INTO Auftrag SELECT 13, x, 'Auftrag ' || x, '2024-03-05 00:00:00' FROM n")
                    .arg(kFewOrders));
        // Gathers statistics after the fill, so the planner can take the real table contents into
        // account, both for the printed plan and for the timed queries.
        Exec(d, QStringLiteral("ANALYZE"));
    } else {
        Exec(d, QStringLiteral("INSERT INTO Company SELECT x, 'Mandant ' || x FROM generate_series(1, %1) x").arg(kCompanies));
        Exec(d, QStringLiteral("INSERT INTO Auftrag SELECT 12, x, 'Auftrag ' || x, TIMESTAMP '2024-03-05' "
                               "FROM generate_series(1, %1) x").arg(kManyOrders));
        Exec(d, QStringLiteral("INSERT INTO Auftrag SELECT 13, x, 'Auftrag ' || x, TIMESTAMP '2024-03-05' "
                               "FROM generate_series(1, %1) x").arg(kFewOrders));
        Exec(d, QStringLiteral("ANALYZE"));
    }
    // The timed loads use this connection, opened through the adapter; the seeding above ran on
    // the test database's own.
    s.connection = QtConnectionFactory().Open(s.db->connectString());
    return all.emplace(dbms, std::move(s)).first->second;
}

// Explains the rewritten query, so the plan belongs to the text the DBMS really gets. The output
// goes to stderr and stays out of the benchmark results on stdout. A failure is printed and the
// run goes on.
void PrintPlan(Dbms dbms, int32_t company) {
    Seeded& s = Database(dbms);
    const QString sql = RewriteForDbms(Form2Logic::OrderQuery(company), dbms);
    QSqlQuery q(s.db->db());
    const QString explain = (dbms == Dbms::SQLite ? QStringLiteral("EXPLAIN QUERY PLAN ") : QStringLiteral("EXPLAIN ")) + sql;
    if (!q.exec(explain)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(explain), qPrintable(q.lastError().text()));
        return;
    }
    std::fprintf(stderr, "== %s plan for: %s\n", qPrintable(DbmsName(dbms)), qPrintable(sql));
    const int column = dbms == Dbms::SQLite ? 3 : 0;   // SQLite: id, parent, notused, detail
    while (q.next()) std::fprintf(stderr, "   %s\n", qPrintable(q.value(column).toString()));
}

// The boxes and the cursor are declared first because services is built from them. The benchmarks
// look into boxes afterwards to see whether a window reported a problem.
struct Services {
    ScriptedMessageBoxes boxes;
    ScriptedWaitCursor cursor;
    FormServices services{boxes, cursor};
};

void Form2Load(benchmark::State& state, Dbms dbms) {
    if (dbms == Dbms::PostgreSQL && !HavePg()) {
        state.SkipWithError("PostgreSQL skipped: APP7316_TEST_PG_* not set (start scripts/pg-test-server.sh)");
        return;
    }
    const int orders = int(state.range(0));
    Seeded& s = Database(dbms);
    Services sv;
    ScriptedWindow window;
    Module1 m;
    m.Connection = s.connection;
    // 1,000,000 orders selects company 12, 100 selects company 13; both live in the same table.
    m.SelectedCompanyId = orders == kManyOrders ? 12 : 13;
    for (auto _ : state) {
        Form2Logic form2(m, sv.services, window);
        form2.Form_Load();
        // Both companies have more than 50 orders, so the expected count is the same for both.
        // Without this check, a load that failed early would pass for a fast one.
        if (form2.ListView1().Count() != 50 || !sv.boxes.boxes.empty()) {
            state.SkipWithError("the order window did not list 50 orders");
            break;
        }
    }
    state.counters["orders_of_company"] = orders;
}

// The company list fill on an open connection (the opening itself is not timed).
class OpenConnectionFactory : public ConnectionFactory {
public:
    // Hands out the one connection it was given and ignores the arguments, so each timed load
    // reuses the open connection.
    explicit OpenConnectionFactory(std::shared_ptr<DbConnection> c) : c_(std::move(c)) {}
    std::shared_ptr<DbConnection> OpenConnection(QString&, int32_t&, int16_t&, QString&) override { return c_; }
private:
    std::shared_ptr<DbConnection> c_;
};
// Answers every setting with the same text, so the load does not depend on settings stored on the
// machine.
class FixedSetting : public SettingsReader {
public:
    Value ReadSetting(QString&, QString&, QString&, Value&) override { return Value::Text(QStringLiteral("offen")); }
};

void Form1Fill(benchmark::State& state, Dbms dbms) {
    if (dbms == Dbms::PostgreSQL && !HavePg()) {
        state.SkipWithError("PostgreSQL skipped: APP7316_TEST_PG_* not set (start scripts/pg-test-server.sh)");
        return;
    }
    Seeded& s = Database(dbms);
    Services sv;
    // The captured reference points into the map behind All(), which main clears after the
    // benchmarks have run.
    sv.services.createConnectionFactory = [&s] { return std::make_shared<OpenConnectionFactory>(s.connection); };
    sv.services.createSettingsReader = [] { return std::make_shared<FixedSetting>(); };
    ScriptedWindow window;
    for (auto _ : state) {
        // Fresh per iteration, so nothing a previous load stored in it, such as a connection,
        // carries over.
        Module1 m;
        Form1Logic form1(m, sv.services, window);
        form1.Form_Load();
        if (form1.ListView1().Count() != kCompanies || !sv.boxes.boxes.empty()) {
            state.SkipWithError("the company window did not list all companies");
            break;
        }
    }
    state.counters["companies"] = kCompanies;
}

}  // namespace

// Each Arg becomes state.range(0). The PostgreSQL variants are registered in any case and skip
// themselves at run time when the server's variable is missing.
BENCHMARK_CAPTURE(Form2Load, SQLite, Dbms::SQLite)->Arg(kFewOrders)->Arg(kManyOrders)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Form2Load, PostgreSQL, Dbms::PostgreSQL)->Arg(kFewOrders)->Arg(kManyOrders)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Form1Fill, SQLite, Dbms::SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Form1Fill, PostgreSQL, Dbms::PostgreSQL)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Also seeds the SQLite database, through Database, before the first benchmark starts.
    PrintPlan(Dbms::SQLite, 12);
    if (HavePg())
        PrintPlan(Dbms::PostgreSQL, 12);
    else
        std::fprintf(stderr, "PostgreSQL skipped: APP7316_TEST_PG_* not set\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    All().clear();   // connections go before the application object
    return 0;
}
