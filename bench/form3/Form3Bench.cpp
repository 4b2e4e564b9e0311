// Opening an order with 10,000 positions: the editor's load step with its list rebuild, the
// rebuild alone (headless and bound to a shown QTreeView), next to the position query alone.
// SQLite always; PostgreSQL when the test server's variables are set.
#include "support/Form3Support.h"

#include "toolkit/QtBindings.h"

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTreeView>
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace {

using namespace app;
using namespace app::test;

// Both the number of rows seeded and the number the benchmarks expect back; a run that sees
// another count is reported as an error.
constexpr int kPositions = 10000;

// Throws on a failed step, so no benchmark goes on to measure a partly filled order. The reference
// rows go in before the transaction that holds the positions.
void SeedPositions(TestDb& db) {
    SeedReferenceRows(db);
    QSqlDatabase d = db.db();
    if (!d.transaction()) throw std::runtime_error("no transaction");
    QSqlQuery q(d);
    // Nine placeholders for eleven columns: PosKeyKind and PosUnit are literals, so the nine
    // bindings below must keep the order of the remaining columns.
    q.prepare("INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, "
              "PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription) "
              "VALUES (?, ?, ?, 'EigenerKey', ?, ?, ?, ?, 'Stk', ?, ?)");
    for (int i = 1; i <= kPositions; ++i) {
        q.addBindValue(kCompany);
        q.addBindValue(kOrder);
        q.addBindValue(QStringLiteral("Pos%1").arg(i));
        // i % 3 picks among the first three type ids, and likewise the class ids below: i = 1
        // takes index 1, i = 3 takes index 0.
        q.addBindValue(kTypeIds[i % 3]);
        q.addBindValue(QStringLiteral("T-%1").arg(4700 + i));
        // Prices run from 0.25 to 2500 in quarters, which a double holds exactly; quantities run
        // from 1 to 7.
        q.addBindValue(i * 0.25);
        q.addBindValue(1.0 + i % 7);
        q.addBindValue(kClassIds[i % 3]);
        q.addBindValue(QStringLiteral("Schraube M%1 verzinkt").arg(i % 20));
        if (!q.exec()) throw std::runtime_error("insert failed");
    }
    if (!d.commit()) throw std::runtime_error("commit failed");
}

std::unique_ptr<TestDb> g_sqlite, g_pg;   // seeded once, dropped before the application

// Fills the database on first use. The benchmarks call it before their loops, so seeding is not
// timed, and a database that the benchmark filter leaves out is not created at all.
std::unique_ptr<TestDb>& Db(Dbms dbms) {
    std::unique_ptr<TestDb>& db = dbms == Dbms::SQLite ? g_sqlite : g_pg;
    if (!db) {
        db = dbms == Dbms::SQLite ? MakeSqliteDb() : MakePgDb();
        SeedPositions(*db);
    }
    return db;
}

// A message box recorded by the harness means that the component or window reported a problem. The
// first box's text becomes the benchmark's error, and false tells the caller to leave that text in
// place.
bool Clean(benchmark::State& state, const Form3Harness& h) {
    if (!h.boxes.boxes.empty()) {
        state.SkipWithError(h.boxes.boxes.front().text.toStdString().c_str());
        return false;
    }
    return true;
}

// Floor: the component's position query, every column of every row read once.
void BM_PositionQueryAlone(benchmark::State& state, Dbms dbms) {
    Form3Harness h(*Db(dbms), Form3Harness::Component::Real);
    QSqlDatabase d = h.connection->Database();
    for (auto _ : state) {
        QSqlQuery q(d);
        q.setForwardOnly(true);
        q.prepare("SELECT PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, "
                  "PosUnit, PosProductClass, PosDescription FROM App7316Position "
                  "WHERE PosCompanyId = ? AND PosOrderId = ? ORDER BY PosRecordId");
        q.addBindValue(kCompany);
        q.addBindValue(kOrder);
        q.exec();
        int rows = 0;
        while (q.next()) {
            // Ten is the number of columns in the select list above; the two must change together.
            for (int c = 0; c < 10; ++c) benchmark::DoNotOptimize(q.value(c));
            ++rows;
        }
        if (rows != kPositions) state.SkipWithError("wrong row count");
    }
    state.counters["rows"] = kPositions;
}

// A fresh window's load step: caption, both reference lists, the set loaded, the list rebuilt.
void BM_FormLoadWithRefresh(benchmark::State& state, Dbms dbms) {
    Form3Harness h(*Db(dbms), Form3Harness::Component::Real);
    for (auto _ : state) {
        // A new logic object per iteration over the harness's shared state, services and window,
        // so each load starts with an empty list.
        Form3Logic logic(h.state, h.services, h.window);
        logic.Form_Load();
        if (logic.ListView1.Count() != kPositions) state.SkipWithError("not all positions listed");
        state.PauseTiming();   // releasing 10,000 rows is the close, not the open
        logic.Form_Unload();
        // Selects the seeded order again, so the next load finds it whatever the unload left in
        // the shared state.
        h.state.SelectedOrderId = kOrder;
        state.ResumeTiming();
    }
    Clean(state, h);
}

// The load happens once, outside the timing; after that each iteration rebuilds the list from
// positions already in memory, with no view attached.
void BM_RefreshListView(benchmark::State& state, Dbms dbms) {
    Form3Harness h(*Db(dbms), Form3Harness::Component::Real);
    h->Form_Load();
    for (auto _ : state) h->RefreshListView();
    // Clean is asked first: if a box was shown, its text stays as the error and the count is not
    // checked.
    if (Clean(state, h) && h->ListView1.Count() != kPositions) state.SkipWithError("not all positions listed");
}

// The rebuild with the list view on screen, until the view has laid out and painted the reset.
void BM_RefreshListViewShown(benchmark::State& state, Dbms dbms) {
    Form3Harness h(*Db(dbms), Form3Harness::Component::Real);
    h->Form_Load();
    // Declared after the harness and so destroyed before it, while the list it is bound to still
    // exists.
    QTreeView tree;
    // A fixed size keeps the number of visible rows, and with it the painting work, the same from
    // run to run.
    tree.resize(750, 205);
    BindListView(&tree, &h->ListView1);
    tree.show();
    // Handles the events of the first show here, so they do not fall into the first timed
    // iteration.
    QApplication::processEvents();
    for (auto _ : state) {
        h->RefreshListView();
        // repaint draws at once instead of queueing an update; processEvents then handles what the
        // rebuild posted, so that work counts in the same iteration.
        tree.viewport()->repaint();
        QApplication::processEvents();
    }
    Clean(state, h);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. A value
    // already set wins, so the run can also be made on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<Dbms> dbmses{Dbms::SQLite};
    if (!qEnvironmentVariableIsEmpty("APP7316_TEST_PG_HOST")) dbmses.push_back(Dbms::PostgreSQL);
    for (Dbms dbms : dbmses) {
        // The benchmarks are registered at run time because the set of databases depends on the
        // environment; the suffix tells their results apart.
        const std::string suffix = "/" + DbmsName(dbms).toStdString();
        benchmark::RegisterBenchmark(("PositionQueryAlone" + suffix).c_str(), BM_PositionQueryAlone, dbms)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("FormLoadWithRefresh" + suffix).c_str(), BM_FormLoadWithRefresh, dbms)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RefreshListView" + suffix).c_str(), BM_RefreshListView, dbms)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RefreshListViewShown" + suffix).c_str(), BM_RefreshListViewShown, dbms)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Globals would outlive the local QApplication, so the databases are released by hand while it
    // still exists.
    g_sqlite.reset();
    g_pg.reset();
    return 0;
}
