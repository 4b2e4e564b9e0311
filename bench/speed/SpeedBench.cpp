// Each case through the window logic as its button runs it, until the list view has painted,
// against a floor that runs the same SQL through the C API (sqlite3, libpq) into a minimal
// QAbstractTableModel in a QTreeView. Ours and the floor run in interleaved pairs (the order
// alternates); the table gives the medians and the median of the pairs' ratios.
//
//   bench_speed [--pairs 7] [--sizes 1000,10000,100000] [--orders 1000,10000,100000,1000000]
//               [--dbms sqlite,postgresql] [--cases company-list,order-window,open,save-one,rebuild,save-new,
//               delete-one,delete-all,memory] [--memory 100000] [--smoke]
//               [--out FILE]
// PostgreSQL uses the server of the APP7316_TEST_PG_* variables (scripts/pg-test-server.sh); when
// it is asked for and they are missing, the run fails.
#include "Floor.h"

#include "components/db/QtDb.h"
#include "components/positions/DbPositions.h"
#include "forms/Form1/Form1Logic.h"
#include "forms/Form2/Form2Logic.h"
#include "forms/Form3/Form3Logic.h"
#include "schema/Schema.h"
#include "toolkit/QtBindings.h"
#include "support/ScriptedServices.h"
#include "support/RealDatabaseAccess.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace app;
using floorapi::Param;

namespace {

// The seeding SQL also spells this number out as the literal 12, in SeedPositions, CopyPositions,
// DeletePositions and MakeDatabase, so a change here has to be made there too.
constexpr int32_t kCompany = 12;

// The numeric values are part of every seeded order id (see OrderId), so they start at 1 and must
// stay distinct.
enum class Kind { Open = 1, SaveOne, SaveNew, DeleteOne, DeleteAll };

// One order per case, size and side, so the floor's writes never meet our version check.
int32_t OrderId(Kind kind, int n, bool floorSide) {
    // Kind gives the ten-millions, the side adds five million and n fills the rest: SaveOne, n =
    // 1000, floor side gives 2 * 10000000 + 5000000 + 1000 = 25001000. n must stay below 5000000,
    // or one side's ids run into the other's. The highest kind, 5, still fits an int32_t.
    return int32_t(kind) * 10000000 + (floorSide ? 5000000 : 0) + n;
}

// The defaults describe the full run. memoryPairs is apart from pairs because every memory run
// starts a new process; no option of its own sets it, only --smoke lowers it.
struct Options {
    int pairs = 7;
    std::vector<int> sizes{1000, 10000, 100000};
    std::vector<int> orders{1000, 10000, 100000, 1000000};
    std::vector<Dbms> dbms{Dbms::SQLite, Dbms::PostgreSQL};
    std::vector<std::string> cases{"company-list", "order-window", "open", "save-one", "rebuild", "save-new", "delete-one", "delete-all", "memory"};
    int memoryRows = 100000;
    int memoryPairs = 3;
    QString out;
    bool has(const std::string& c) const { return std::find(cases.begin(), cases.end(), c) != cases.end(); }
};

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    size_t from = 0;
    // The comparison is <= so that a trailing comma still yields its empty last piece: "a," gives
    // "a" and "", and an empty string gives one empty piece.
    while (from <= s.size()) {
        const size_t comma = s.find(',', from);
        out.push_back(s.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return out;
}

std::vector<int> Ints(const std::string& s) {
    std::vector<int> out;
    // std::stoi throws on a piece without a leading number, so the empty piece in "10,,20" is
    // refused instead of being read as 0.
    for (const std::string& p : Split(s)) out.push_back(std::stoi(p));
    return out;
}

// Exit status 1 is also how a memory child tells its parent, in Memory, that its figure must not
// be used.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_speed: %s\n", what.c_str());
    std::exit(1);
}

// Takes the vector by value because it sorts it, and callers keep their samples in run order. An
// even count averages the two middle values: 4, 1, 3, 2 gives 2.5. There must be at least one
// value, so the number of pairs must be 1 or more.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ours and floor are in `unit`, ratio has no unit. The unit comes last with a default, so the
// timed cases leave it out of their initializer and only Memory overrides it.
struct Result {
    std::string name, dbms;
    int size;
    double ours, floor, ratio;
    std::string unit = "ms";
};
// Filled by Report in the order the cases finish and read once by WriteTable at the end of main.
std::vector<Result> g_results;

void Report(const Result& r) {
    std::printf("%-14s %-10s %9d  ours %10.3f %s  floor %10.3f %s  ratio %5.2f\n", r.name.c_str(), r.dbms.c_str(),
                r.size, r.ours, r.unit.c_str(), r.floor, r.unit.c_str(), r.ratio);
    // Flushes per row so that a long run shows its progress even when stdout is a pipe or a file.
    std::fflush(stdout);
    g_results.push_back(r);
}

// Pairs of one run each; even pairs start with ours, odd pairs with the floor.
void RunPairs(const Options& o, const std::string& name, Dbms dbms, int size, const std::function<double()>& ours,
              const std::function<double()>& floorSide) {
    // The callbacks return their own milliseconds; nothing is timed here. That lets each case keep
    // its preparation, its checks and its clean-up out of the measurement.
    std::vector<double> a, b, ratios;
    for (int i = 0; i < o.pairs; ++i) {
        double x, y;
        // Whatever the first run of a pair leaves warm helps the second, so the advantage changes
        // sides from pair to pair. With 7 pairs ours goes first in four and the floor in three.
        if (i % 2 == 0) {
            x = ours();
            y = floorSide();
        } else {
            y = floorSide();
            x = ours();
        }
        a.push_back(x);
        b.push_back(y);
        ratios.push_back(x / y);
    }
    // The ratio column is not the quotient of the two medians. Pairs (10, 5), (30, 10), (12, 8)
    // have the medians 12 and 8, which would give 1.5, but the ratios are 2, 3 and 1.5 and their
    // median is 2.
    Report({name, DbmsName(dbms).toStdString(), size, Median(a), Median(b), Median(ratios)});
}

void Paint(QTreeView& tree) {
    // Pending show, resize and layout events have to be delivered before the paint. repaint() then
    // draws at once, where update() would only queue the work and let the stopwatch stop before it
    // happened.
    QApplication::processEvents();
    tree.viewport()->repaint();
}

void SetUpTree(QTreeView& tree) {
    tree.setRootIsDecorated(false);
    tree.setItemsExpandable(false);
    // Lets the view take one row's height for all rows instead of measuring each, which matters
    // with 100000 rows.
    tree.setUniformRowHeights(true);
    tree.setSelectionMode(QAbstractItemView::SingleSelection);
    tree.setSelectionBehavior(QAbstractItemView::SelectRows);
    tree.setAllColumnsShowFocus(true);
    tree.header()->setStretchLastSection(false);
}

// ---------------------------------------------------------------------------------------------
// The databases

struct Database {
    Dbms dbms;
    QString connectString;
    // MakeDatabase fills only the one that belongs to the DBMS; the other stays empty, and
    // OpenFloor ignores it.
    std::string sqliteFile, pgName;
    std::shared_ptr<QtDbConnection> connection;   // ours
    std::unique_ptr<floorapi::Db> floor;          // the C API
};

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as missing, so the run stops here with a hint
    // instead of failing later at the connect.
    if (!v || !*v) Fail(std::string(name) + " is not set: start scripts/pg-test-server.sh (or pass --dbms sqlite)");
    return v;
}

QString PgConnectString(const std::string& db) {
    // The five values go into one arg() call, which replaces all markers in a single pass. Chained
    // calls would also replace a %1 or %2 that happens to stand inside a password or a name.
    return QStringLiteral("Provider=PostgreSQL;Host=%1;Port=%2;Database=%3;User ID=%4;Password=\"%5\"")
        .arg(QString::fromStdString(Env("APP7316_TEST_PG_HOST")), QString::fromStdString(Env("APP7316_TEST_PG_PORT")),
             QString::fromStdString(db), QString::fromStdString(Env("APP7316_TEST_PG_USER")),
             QString::fromStdString(Env("APP7316_TEST_PG_PASSWORD")));
}

std::unique_ptr<floorapi::Db> OpenFloor(Dbms dbms, const std::string& sqliteFile, const std::string& pgName) {
    return dbms == Dbms::SQLite ? floorapi::OpenSqlite(sqliteFile) : floorapi::OpenPg(pgName);
}

// n rows 1..n as a SELECT over x, in each dialect.
std::string Series(Dbms dbms, int n, const std::string& select) {
    // The recursive form starts from SELECT 1 and so always gives at least one row, while
    // generate_series(1, 0) gives none. The two dialects agree only for n of 1 or more.
    if (dbms == Dbms::SQLite)
        return "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(n) +
               ") " + select + " FROM n";
    return select + " FROM generate_series(1, " + std::to_string(n) + ") AS n(x)";
}

// `select` must be a SELECT list over x without its FROM, which is appended here. For n = 3 and
// "SELECT x, 'Mandant ' || x" PostgreSQL gets "INSERT INTO Company SELECT x, 'Mandant ' || x FROM
// generate_series(1, 3) AS n(x)"; SQLite gets the same insert reading FROM n, behind the WITH
// clause.
std::string InsertSeries(Dbms dbms, int n, const std::string& insertInto, const std::string& select) {
    if (dbms == Dbms::SQLite) {
        // SQLite: WITH comes before INSERT.
        return "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(n) + ") " +
               insertInto + " " + select + " FROM n";
    }
    return insertInto + " " + Series(dbms, n, select);
}

// The SELECT lists in SeedPositions and CopyPositions must follow this column order. PosRecordId
// is left out, so the database assigns it, also for copied rows.
const char* kPositionColumns =
    "(PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, "
    "PosProductClass, PosDescription)";

// Writes only the order's head row. The VALUES list names no columns, so it depends on the table's
// column order; the fourth value, NULL here, is where the order-window seeding puts its date.
void AddOrder(floorapi::Db& db, int32_t order) {
    db.Exec("INSERT INTO Auftrag VALUES (?, ?, ?, NULL)", {Param::I(kCompany), Param::I(order), Param::T("Auftrag")});
}

void SeedPositions(Dbms dbms, floorapi::Db& db, int32_t order, int n) {
    const std::string o = std::to_string(order);
    // Row x = 5 becomes 'Pos5', type 3, 'T-4705', price 1.25, quantity 6, class 30, 'Schraube M5
    // verzinkt'. Types stay within 1 to 3 and classes within 10, 20 and 30, the reference rows
    // MakeDatabase inserts. The parentheses around the sums are needed because || binds tighter
    // than + in SQLite.
    db.Exec(InsertSeries(dbms, n, std::string("INSERT INTO App7316Position ") + kPositionColumns,
                         "SELECT 12, " + o +
                             ", 'Pos' || x, 'EigenerKey', 1 + x % 3, 'T-' || (4700 + x), x * 0.25, 1 + x % 7, 'Stk', "
                             "10 * (1 + x % 3), 'Schraube M' || (x % 20) || ' verzinkt'"));
}

// Copies the positions of the open order of size n into `order` (the delete-all runs).
void CopyPositions(floorapi::Db& db, int n, int32_t order) {
    // The first placeholder is the target order in the SELECT list, the second the source order in
    // the WHERE clause. The source is the order of the open case, which no case writes to, so each
    // copy has exactly n rows.
    db.Exec(std::string("INSERT INTO App7316Position ") + kPositionColumns +
                " SELECT PosCompanyId, ?, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, "
                "PosUnit, PosProductClass, PosDescription FROM App7316Position WHERE PosCompanyId = 12 AND PosOrderId = ?",
            {Param::I(order), Param::I(OrderId(Kind::Open, n, false))});
}

void DeletePositions(floorapi::Db& db, int32_t order) {
    db.Exec("DELETE FROM App7316Position WHERE PosCompanyId = 12 AND PosOrderId = ?", {Param::I(order)});
}

// One company per entry of --orders, so a single Auftrag table holds all sizes side by side: index
// 0 is company 21, index 3 is company 24. The numbers start above kCompany, which keeps these
// orders apart from those of the editor cases.
int32_t OrderCompany(size_t index) { return 21 + int32_t(index); }

std::unique_ptr<Database> MakeDatabase(Dbms dbms, const QString& folder, const Options& o) {
    auto d = std::make_unique<Database>();
    d->dbms = dbms;
    if (dbms == Dbms::SQLite) {
        d->sqliteFile = (folder + QStringLiteral("/bench.sqlite")).toStdString();
        d->connectString = QStringLiteral("Provider=SQLite;Data Source=\"%1\"").arg(QString::fromStdString(d->sqliteFile));
        QtConnectionFactory factory;
        factory.createMissingSqliteFile = true;
        d->connection = factory.Open(d->connectString);
    } else {
        // The process id keeps benches that run at the same time on one server from using the same
        // database.
        d->pgName = "app7316bench_" + std::to_string(getpid());
        // CREATE DATABASE has to be sent from a connection to a database that already exists. The
        // temporary connection is gone at the end of the statement.
        floorapi::OpenPg(Env("APP7316_TEST_PG_DB"))->Exec("CREATE DATABASE " + d->pgName);
        d->connectString = PgConnectString(d->pgName);
        d->connection = QtConnectionFactory().Open(d->connectString);
    }
    // The schema goes in through our connection first; the floor's connection, opened next, then
    // does the seeding.
    CreateSchema(d->connection->Database(), dbms);
    d->floor = OpenFloor(dbms, d->sqliteFile, d->pgName);
    floorapi::Db& db = *d->floor;

    std::fprintf(stderr, "seeding %s ...\n", qPrintable(DbmsName(dbms)));
    // One transaction around the whole seeding. Without it each statement would be a transaction
    // of its own, with its own commit to disk.
    db.Begin();
    db.Exec("INSERT INTO Company VALUES (12, 'Nord')");
    for (size_t i = 0; i < o.orders.size(); ++i)
        db.Exec("INSERT INTO Company VALUES (?, ?)", {Param::I(OrderCompany(i)), Param::T("Mandant")});
    for (int c : {10, 20, 30})
        db.Exec("INSERT INTO ProduktKlassen VALUES (12, ?, ?, -1, 0)",
                {Param::I(c), Param::T("Klasse " + std::to_string(c))});
    // Each type needs a text row and an item row with the same number.
    for (int t : {1, 2, 3}) {
        db.Exec("INSERT INTO CB_Texte VALUES (?, 1, ?)", {Param::I(t), Param::T("Typ " + std::to_string(t))});
        db.Exec("INSERT INTO CB_Items VALUES (?, ?, 'SpareParts', 'SpPaTypeNumber')", {Param::I(t), Param::I(t)});
    }
    const std::string date = dbms == Dbms::SQLite ? "'2024-03-05 00:00:00'" : "TIMESTAMP '2024-03-05'";
    // Up to a million rows per company, so they are inserted only when the case that reads them
    // was asked for.
    if (o.has("order-window"))
        for (size_t i = 0; i < o.orders.size(); ++i)
            db.Exec(InsertSeries(dbms, o.orders[i], "INSERT INTO Auftrag",
                                 "SELECT " + std::to_string(OrderCompany(i)) + ", x, 'Auftrag ' || x, " + date));
    std::vector<int> sizes = o.sizes;
    if (o.has("memory")) sizes.push_back(o.memoryRows);
    std::sort(sizes.begin(), sizes.end());
    // Order ids are built from n, so a size listed twice would insert the same orders twice. By
    // default memoryRows is 100000, which is also in sizes. std::unique drops only neighbours,
    // hence the sort before it.
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    for (int n : sizes) {
        // One order serves both sides here, because the open, rebuild and memory cases only read
        // it.
        AddOrder(db, OrderId(Kind::Open, n, false));
        SeedPositions(dbms, db, OrderId(Kind::Open, n, false), n);
        // f is true for the floor's copy of an order. SaveOne and DeleteOne change seeded rows, so
        // each side gets its own full set. SaveNew and DeleteAll get head rows only, since their
        // runs put the positions in themselves.
        for (bool f : {false, true}) {
            for (Kind k : {Kind::SaveOne, Kind::DeleteOne}) {
                AddOrder(db, OrderId(k, n, f));
                SeedPositions(dbms, db, OrderId(k, n, f), n);
            }
            AddOrder(db, OrderId(Kind::SaveNew, n, f));
            AddOrder(db, OrderId(Kind::DeleteAll, n, f));
        }
    }
    // The rows were written on the floor's connection; ours sees them only after this commit.
    db.Commit();
    // Runs after the rows are in, so that the query planner has statistics about the filled tables
    // for both sides.
    db.Exec(dbms == Dbms::SQLite ? "ANALYZE" : "ANALYZE");
    return d;
}

// Takes ownership because both connections must be closed before the DROP: PostgreSQL refuses to
// drop a database that still has sessions. The name is copied first, as d is gone by then. The
// SQLite file needs nothing here; it goes with the temporary folder in main.
void DropDatabase(std::unique_ptr<Database> d) {
    const Dbms dbms = d->dbms;
    const std::string pg = d->pgName;
    d.reset();
    if (dbms == Dbms::PostgreSQL) floorapi::OpenPg(Env("APP7316_TEST_PG_DB"))->Exec("DROP DATABASE " + pg);
}

// ---------------------------------------------------------------------------------------------
// Our side: the window logic on the real adapters

struct Ours {
    Module1 m;
    // boxes and cursor stand before services because members are initialized in declaration order
    // and services is built from both.
    ScriptedMessageBoxes boxes;
    ScriptedWaitCursor cursor;
    FormServices services{boxes, cursor};
    ScriptedWindow window;
    explicit Ours(Database& d) {
        m.Connection = d.connection;
        m.SelectedCompanyId = kCompany;
        // The callback captures this copy of the shared pointer, so it holds on to the connection
        // itself and not to the Database passed in.
        auto connection = d.connection;
        services.createAdditionalPositions = [connection]() {
            return CreateDbAdditionalPositions(connection->ConnectionName(), connection->GetDbms());
        };
    }
    // Only the questions the commands ask may show; anything else means the run is invalid.
    void Check(const char* what) {
        for (const RecordedBox& b : boxes.boxes)
            if (b.icon != MsgIcon::Question) Fail(std::string(what) + ": " + b.text.toStdString());
        // Emptied after each check, so that the next one judges only the boxes of its own run.
        boxes.boxes.clear();
    }
};

struct OurEditor {
    std::unique_ptr<Form3Logic> logic;
    std::unique_ptr<QTreeView> tree;
    void Bind() {
        tree = std::make_unique<QTreeView>();
        tree->resize(750, 400);
        BindListView(tree.get(), &logic->ListView1);
        tree->show();
    }
    // With bindFirst false the logic loads without a view, and the caller must call Bind before it
    // paints; SaveNew does so to enter its rows first. Otherwise the view is attached before
    // Form_Load, so the list fills under a visible tree.
    void Open(Ours& ours, int32_t order, bool bindFirst = true) {
        ours.m.SelectedOrderId = order;
        logic = std::make_unique<Form3Logic>(ours.m, ours.services, ours.window);
        if (bindFirst) Bind();
        logic->Form_Load();
        if (tree) Paint(*tree);
        ours.Check("open");
    }
    ~OurEditor() {
        // The tree is bound to the logic's ListView1 and must go first. Members are destroyed only
        // after this body, so without the reset the view would still be attached during
        // Form_Unload. The Ours passed to Open has to outlive this object.
        tree.reset();
        if (logic) logic->Form_Unload();
    }
};

// model is declared before tree, so the tree is destroyed first and never outlives the model it
// shows.
struct FloorEditor {
    floorapi::PositionModel model;
    QTreeView tree;
    floorapi::OrderState st;
    std::vector<std::pair<QString, int32_t>> classes, types;
    FloorEditor() {
        SetUpTree(tree);
        tree.setModel(&model);
        tree.resize(750, 400);
        tree.show();
    }
    void Open(floorapi::Db& db, int32_t order) {
        st.company = kCompany;
        st.order = order;
        // The query texts come from Form3Logic itself, so the floor keeps running the same
        // reference queries when ours change. The lists are loaded for their cost; the tree shows
        // only the positions.
        floorapi::LoadReferenceLists(db, Form3Logic::ProductClassQuery(kCompany).toStdString(),
                                     Form3Logic::PartTypeQuery().toStdString(), classes, types);
        model.Reset(floorapi::LoadPositions(db, st));
        Paint(tree);
    }
};

// Times one side's run. With APP7316_PERF_CTL naming the control fifo of `perf record --control`
// and APP7316_PERF_SIDE "ours" or "floor", perf samples only that side's timed parts.
class Stopwatch {
public:
    explicit Stopwatch(bool oursSide) : profiled_(Profiled(oursSide)) {
        // perf is switched on before the clock starts, and Ms reads the clock before switching it
        // off, so writing to the fifo is not part of the measured time.
        if (profiled_) Control("enable\n");
        t_.start();
    }
    double Ms() {
        const double ms = double(t_.nsecsElapsed()) / 1e6;
        if (profiled_) Control("disable\n");
        // A second call to Ms still returns the time since the start but sends no second
        // "disable". The destructor sends nothing, so a stopwatch has to be read with Ms to end
        // the sampling.
        profiled_ = false;
        return ms;
    }

private:
    static bool Profiled(bool oursSide) {
        static const QByteArray side = qgetenv("APP7316_PERF_SIDE");
        return Fifo() && side == (oursSide ? "ours" : "floor");
    }
    static FILE* Fifo() {
        // Opened on first use and kept for the life of the process. Opening a fifo for writing
        // blocks until a reader has it open, so perf must already be there.
        static FILE* f = qEnvironmentVariableIsEmpty("APP7316_PERF_CTL")
                             ? nullptr
                             : std::fopen(qgetenv("APP7316_PERF_CTL").constData(), "w");
        return f;
    }
    static void Control(const char* text) {
        std::fputs(text, Fifo());
        // Without the flush the command would sit in the stdio buffer and reach perf after the
        // part it is meant to mark.
        std::fflush(Fifo());
    }
    QElapsedTimer t_;
    bool profiled_;
};

// ---------------------------------------------------------------------------------------------
// Cases

void OrderWindow(const Options& o, Database& d) {
    for (size_t i = 0; i < o.orders.size(); ++i) {
        const int32_t company = OrderCompany(i);
        Ours ours(d);
        ours.m.SelectedCompanyId = company;
        // The floor gets the very query Form2Logic builds, already rewritten for the DBMS.
        // Building it here keeps that work out of the floor's time.
        const std::string sql = RewriteForDbms(Form2Logic::OrderQuery(company), d.dbms).toStdString();
        RunPairs(o, "order-window", d.dbms, o.orders[i],
                 [&] {
                     Stopwatch t(true);
                     Form2Logic form2(ours.m, ours.services, ours.window);
                     QTreeView tree;
                     tree.resize(600, 400);
                     BindListView(&tree, &form2.ListView1());
                     tree.show();
                     form2.Form_Load();
                     Paint(tree);
                     // The time is taken before the checks, and the windows are destroyed after
                     // it, so neither counts.
                     const double ms = t.Ms();
                     // The window lists at most 50 orders however many the company has: 1000
                     // orders give 50 rows, 20 orders would give 20.
                     if (form2.ListView1().Count() != std::min(50, o.orders[i])) Fail("order window: wrong count");
                     ours.Check("order window");
                     return ms;
                 },
                 [&] {
                     Stopwatch t(false);
                     floorapi::TextModel model(3);
                     QTreeView tree;
                     SetUpTree(tree);
                     tree.setModel(&model);
                     tree.resize(600, 400);
                     tree.show();
                     model.Reset(floorapi::QueryTextRows(*d.floor, sql, 3));
                     Paint(tree);
                     return t.Ms();
                 });
    }
}

// Form1's load step on the real settings reader and connection factory (a SQLite file of n
// companies), until its list is painted; the floor opens the file with sqlite3 and runs the query.
void CompanyList(const Options& o, const QString& folder, int n) {
    // A folder per size, so each size has its own database file and its own settings.
    const QString dir = folder + QStringLiteral("/companies%1").arg(n);
    QDir().mkpath(dir + QStringLiteral("/config"));
    const std::string file = (dir + QStringLiteral("/companies.sqlite")).toStdString();
    {
        QtConnectionFactory factory;
        factory.createMissingSqliteFile = true;
        auto c = factory.Open(QStringLiteral("Provider=SQLite;Data Source=\"%1\"").arg(QString::fromStdString(file)));
        CreateSchema(c->Database(), Dbms::SQLite);
        // Closed before the C API opens the same file to insert the companies.
        c->Close();
    }
    floorapi::OpenSqlite(file)->Exec(InsertSeries(Dbms::SQLite, n, "INSERT INTO Company", "SELECT x, 'Mandant ' || x"));
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Must come before WriteSetting, so that the bench's connect string lands in the temporary
    // folder and not among the user's own settings. The variable stays changed while the pairs
    // run, because Form1 reads the setting on each load.
    qputenv("XDG_CONFIG_HOME", (dir + QStringLiteral("/config")).toLocal8Bit());
    WriteSetting(QStringLiteral("Borvane"), QStringLiteral("App7316"), QStringLiteral("ConnectStringADO"),
                 QStringLiteral("Provider=SQLite;Data Source=\"%1\"").arg(QString::fromStdString(file)));
    ScriptedMessageBoxes boxes;
    ScriptedWaitCursor cursor;
    FormServices services{boxes, cursor};
    test::UseRealDatabaseAccess(services);
    ScriptedWindow window;
    RunPairs(o, "company-list", Dbms::SQLite, n,
             [&] {
                 // A new Module1 for each run, so that no connection from the run before is
                 // carried over and each load has to open its own.
                 Module1 m;
                 double ms;
                 {
                     Stopwatch t(true);
                     Form1Logic form1(m, services, window);
                     QTreeView tree;
                     tree.resize(285, 189);
                     BindListView(&tree, &form1.ListView1());
                     tree.show();
                     form1.Form_Load();
                     Paint(tree);
                     ms = t.Ms();
                     // Stricter than Ours::Check: a question counts as a failure here too, since
                     // loading the company list should ask nothing.
                     if (form1.ListView1().Count() != n || !boxes.boxes.empty()) Fail("company list: not all listed");
                     form1.Form_Unload();
                 }
                 return ms;
             },
             [&] {
                 Stopwatch t(false);
                 floorapi::TextModel model(2);
                 QTreeView tree;
                 SetUpTree(tree);
                 tree.setModel(&model);
                 tree.resize(285, 189);
                 tree.show();
                 // Opening the file is inside the timed part because our side also connects during
                 // Form_Load.
                 auto db = floorapi::OpenSqlite(file);
                 model.Reset(floorapi::QueryTextRows(*db, "SELECT CompCompId, CompDescription1 FROM Company ORDER BY CompCompId", 2));
                 Paint(tree);
                 return t.Ms();
             });
    // If the variable was not set before, it is now empty, which the XDG rules treat as not set.
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

void OpenEditor(const Options& o, Database& d, int n) {
    Ours ours(d);
    RunPairs(o, "open", d.dbms, n,
             [&] {
                 Stopwatch t(true);
                 // On the heap and created after the stopwatch starts, so building the window
                 // counts; it is destroyed when the callback returns, after the time was taken.
                 auto e = std::make_unique<OurEditor>();
                 e->Open(ours, OrderId(Kind::Open, n, false));
                 const double ms = t.Ms();
                 if (e->logic->ListView1.Count() != n) Fail("open: wrong count");
                 return ms;
             },
             [&] {
                 Stopwatch t(false);
                 auto e = std::make_unique<FloorEditor>();
                 e->Open(*d.floor, OrderId(Kind::Open, n, false));
                 const double ms = t.Ms();
                 if (int(e->model.rows.size()) != n) Fail("open floor: wrong count");
                 return ms;
             });
}

void SaveOne(const Options& o, Database& d, int n) {
    Ours ours(d);
    OurEditor mine;
    mine.Open(ours, OrderId(Kind::SaveOne, n, false));
    FloorEditor theirs;
    theirs.Open(*d.floor, OrderId(Kind::SaveOne, n, true));
    // Shared by both callbacks and raised in each, so no run writes the quantity of the run
    // before. In the first pair ours saves 3 and the floor 4; in the second the floor goes first
    // with 5 and ours follows with 6.
    int round = 0;
    RunPairs(o, "save-one", d.dbms, n,
             [&] {
                 Form3Logic& f = *mine.logic;
                 // Selecting the row, typing and leaving the field come in the order a user causes
                 // them and before the stopwatch, so only the save and its repaint are timed. The
                 // floor's edit of its model row is likewise done beforehand.
                 f.ListView1.SetSelected(n / 2);
                 f.ListView1_ItemClick();
                 f.Text5.SetText(QString::number(2 + ++round));
                 f.Text5_LostFocus();
                 Stopwatch t(true);
                 f.Command3_Click();
                 Paint(*mine.tree);
                 const double ms = t.Ms();
                 ours.Check("save one");
                 if (f.ListView1.Count() != n) Fail("save one: wrong count");
                 return ms;
             },
             [&] {
                 const int row = n / 2;
                 theirs.model.rows[size_t(row)].quantity = 2 + ++round;
                 theirs.model.RowChanged(row);
                 Stopwatch t(false);
                 floorapi::Db& db = *d.floor;
                 // The floor repeats the database steps of a save: read the validation sets, then
                 // raise the order's version and update the row in one transaction.
                 floorapi::ReadValidationSets(db, kCompany);
                 db.Begin();
                 floorapi::BumpVersion(db, theirs.st);
                 floorapi::UpdatePosition(db, theirs.st, theirs.model.rows[size_t(row)]);
                 db.Commit();
                 theirs.model.RowChanged(row);
                 Paint(theirs.tree);
                 return t.Ms();
             });
}

// The rebuild alone (RefreshListView as "Speichern" and the deletes run it), beside a minimal
// model built again from a copy of the floor's rows: what a rebuild costs at the least.
void Rebuild(const Options& o, Database& d, int n) {
    // Declared before the editor so that it is destroyed after it; the editor's destructor still
    // runs Form_Unload on logic built from these services.
    Ours ours(d);
    OurEditor mine;
    mine.Open(ours, OrderId(Kind::Open, n, false));
    FloorEditor theirs;
    theirs.Open(*d.floor, OrderId(Kind::Open, n, false));
    RunPairs(o, "rebuild", d.dbms, n,
             [&] {
                 Stopwatch t(true);
                 mine.logic->RefreshListView();
                 Paint(*mine.tree);
                 const double ms = t.Ms();
                 ours.Check("rebuild");
                 if (mine.logic->ListView1.Count() != n) Fail("rebuild: wrong count");
                 return ms;
             },
             [&] {
                 Stopwatch t(false);
                 std::vector<floorapi::PositionRow> copy = theirs.model.rows;
                 theirs.model.Reset(std::move(copy));
                 Paint(theirs.tree);
                 return t.Ms();
             });
}

void SaveNew(const Options& o, Database& d, int n) {
    Ours ours(d);
    const int32_t mineOrder = OrderId(Kind::SaveNew, n, false), theirOrder = OrderId(Kind::SaveNew, n, true);
    RunPairs(o, "save-new", d.dbms, n,
             [&] {
                 double ms;
                 {
                     OurEditor e;
                     // Loaded without a view, so the n clicks on Command2 below do not drive a
                     // visible tree. Bind attaches it just before the timed save.
                     e.Open(ours, mineOrder, false);
                     Form3Logic& f = *e.logic;
                     for (int i = 0; i < n; ++i) {
                         f.Text2.SetText(QStringLiteral("Neue Position"));
                         f.Text3.SetText(QStringLiteral("T-1"));
                         f.Text4.SetText(QStringLiteral("Stk"));
                         f.Text5.SetText(QStringLiteral("2"));
                         f.Text6.SetText(QStringLiteral("1.5"));
                         f.Command2_Click();
                     }
                     e.Bind();
                     Paint(*e.tree);
                     Stopwatch t(true);
                     f.Command3_Click();
                     Paint(*e.tree);
                     ms = t.Ms();
                     ours.Check("save new");
                     if (f.ListView1.Count() != n) Fail("save new: wrong count");
                 }
                 // Stands after the inner block, so the editor is already closed. It empties the
                 // order again, because the next pair expects to start from no positions and end
                 // with exactly n.
                 DeletePositions(*d.floor, mineOrder);
                 return ms;
             },
             [&] {
                 double ms;
                 {
                     FloorEditor e;
                     e.Open(*d.floor, theirOrder);
                     std::vector<floorapi::PositionRow> rows(static_cast<size_t>(n));
                     for (int i = 0; i < n; ++i) {
                         floorapi::PositionRow& r = rows[size_t(i)];
                         // Each new row gets a different negative number: -1, -2, -3 and so on.
                         // The other fields repeat what our side types in, and type 1 and class 10
                         // are among the seeded reference rows.
                         r.recordId = -1 - i;
                         r.key = QStringLiteral("Pos%1").arg(i + 1);
                         r.keyKind = QStringLiteral("EigenerKey");
                         r.description = QStringLiteral("Neue Position");
                         r.partNumber = QStringLiteral("T-1");
                         r.unit = QStringLiteral("Stk");
                         r.quantity = 2;
                         r.unitPrice = 1.5;
                         r.typeId = 1;
                         r.productClass = 10;
                     }
                     e.model.Reset(std::move(rows));
                     Paint(e.tree);
                     Stopwatch t(false);
                     floorapi::Db& db = *d.floor;
                     floorapi::ReadValidationSets(db, kCompany);
                     db.Begin();
                     floorapi::BumpVersion(db, e.st);
                     db.InsertPositions(kCompany, theirOrder, e.model.rows);
                     db.Commit();
                     // Tells the view that rows 0 to n - 1 changed, so the following paint has
                     // something to redraw. n must be at least 1 for the last index to be valid.
                     emit e.model.dataChanged(e.model.index(0, 0), e.model.index(n - 1, 0), {Qt::DisplayRole});
                     Paint(e.tree);
                     ms = t.Ms();
                 }
                 DeletePositions(*d.floor, theirOrder);
                 return ms;
             });
}

void DeleteOne(const Options& o, Database& d, int n) {
    Ours ours(d);
    OurEditor mine;
    mine.Open(ours, OrderId(Kind::DeleteOne, n, false));
    FloorEditor theirs;
    theirs.Open(*d.floor, OrderId(Kind::DeleteOne, n, true));
    RunPairs(o, "delete-one", d.dbms, n,
             [&] {
                 Form3Logic& f = *mine.logic;
                 // The order is seeded once and loses a row per run, so the count is read fresh:
                 // with n = 1000 the first run removes index 500 of 1000, the second index 499 of
                 // 999. There must be at least as many rows as pairs.
                 const int before = f.ListView1.Count();
                 f.ListView1.SetSelected(before / 2);
                 // The answer has to be in place before the click, since the command asks its
                 // question while it runs.
                 ours.boxes.Answer(MsgResult::Yes);
                 Stopwatch t(true);
                 f.Command1_Click();
                 Paint(*mine.tree);
                 const double ms = t.Ms();
                 ours.Check("delete one");
                 if (f.ListView1.Count() != before - 1) Fail("delete one: wrong count");
                 return ms;
             },
             [&] {
                 const int row = int(theirs.model.rows.size()) / 2;
                 Stopwatch t(false);
                 floorapi::Db& db = *d.floor;
                 db.Begin();
                 floorapi::BumpVersion(db, theirs.st);
                 // Exec returns the number of rows affected. Anything but 1 means the model and
                 // the table have drifted apart, and the timing would be worthless.
                 if (db.Exec("DELETE FROM App7316Position WHERE PosRecordId = ? AND PosCompanyId = ? AND PosOrderId = ?",
                             {Param::I(theirs.model.rows[size_t(row)].recordId), Param::I(kCompany),
                              Param::I(theirs.st.order)}) != 1)
                     Fail("delete one floor: row missing");
                 db.Commit();
                 theirs.model.RemoveRow(row);
                 Paint(theirs.tree);
                 return t.Ms();
             });
}

void DeleteAll(const Options& o, Database& d, int n) {
    Ours ours(d);
    const int32_t mineOrder = OrderId(Kind::DeleteAll, n, false), theirOrder = OrderId(Kind::DeleteAll, n, true);
    RunPairs(o, "delete-all", d.dbms, n,
             [&] {
                 // The delete leaves the order empty, so each run fills it again first. Copying
                 // and opening happen before the stopwatch starts.
                 CopyPositions(*d.floor, n, mineOrder);
                 OurEditor e;
                 e.Open(ours, mineOrder);
                 if (e.logic->ListView1.Count() != n) Fail("delete all: wrong count");
                 ours.boxes.Answer(MsgResult::Yes);
                 Stopwatch t(true);
                 e.logic->Command4_Click();
                 Paint(*e.tree);
                 const double ms = t.Ms();
                 ours.Check("delete all");
                 if (e.logic->ListView1.Count() != 0) Fail("delete all: rows left");
                 return ms;
             },
             [&] {
                 CopyPositions(*d.floor, n, theirOrder);
                 FloorEditor e;
                 e.Open(*d.floor, theirOrder);
                 Stopwatch t(false);
                 floorapi::Db& db = *d.floor;
                 db.Begin();
                 floorapi::BumpVersion(db, e.st);
                 db.Exec("DELETE FROM App7316Position WHERE PosCompanyId = ? AND PosOrderId = ?",
                         {Param::I(kCompany), Param::I(theirOrder)});
                 db.Commit();
                 // The model is emptied only after the commit, so the view never shows a deletion
                 // the database has not taken.
                 e.model.Clear();
                 Paint(e.tree);
                 return t.Ms();
             });
}

// Peak resident memory: one fresh process per side, editor open on the order and painted.
long PeakKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

int MemoryChild(const std::string& side) {
    // Compared with the spelling DbmsName gives, since Memory passes that text on; any other value
    // is taken as PostgreSQL.
    const Dbms dbms = qEnvironmentVariable("APP7316_BENCH_DBMS") == QLatin1String("SQLite") ? Dbms::SQLite
                                                                                            : Dbms::PostgreSQL;
    const int32_t order = qEnvironmentVariableIntValue("APP7316_BENCH_ORDER");
    const int rows = qEnvironmentVariableIntValue("APP7316_BENCH_ROWS");
    int count = -1;
    if (side == "ours") {
        // Only our connection is opened; d.floor stays null, so the floor's client adds no open
        // connection to our figure.
        Database d;
        d.dbms = dbms;
        d.connection = QtConnectionFactory().Open(qEnvironmentVariable("APP7316_BENCH_CS"));
        auto e = std::make_unique<OurEditor>();
        {
            Ours ours(d);
            e->Open(ours, order);
            count = e->logic->ListView1.Count();
            std::printf("%ld\n", PeakKb());
            // Closes the editor while ours still exists. e is declared outside the block and would
            // otherwise run Form_Unload after ours is gone.
            e.reset();
        }
    } else {
        auto db = OpenFloor(dbms, qEnvironmentVariable("APP7316_BENCH_SQLITE").toStdString(),
                            qEnvironmentVariable("APP7316_BENCH_PG").toStdString());
        FloorEditor e;
        e.Open(*db, order);
        count = int(e.model.rows.size());
        std::printf("%ld\n", PeakKb());
    }
    // The figure is already printed at this point; the exit status tells the parent whether the
    // editor really held all rows.
    if (count != rows) Fail("memory child: wrong count");
    return 0;
}

void Memory(const Options& o, Database& d) {
    const int n = o.memoryRows;
    auto run = [&](const char* side) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APP7316_BENCH_DBMS"), DbmsName(d.dbms));
        env.insert(QStringLiteral("APP7316_BENCH_ORDER"), QString::number(OrderId(Kind::Open, n, false)));
        env.insert(QStringLiteral("APP7316_BENCH_ROWS"), QString::number(n));
        env.insert(QStringLiteral("APP7316_BENCH_CS"), d.connectString);
        env.insert(QStringLiteral("APP7316_BENCH_SQLITE"), QString::fromStdString(d.sqliteFile));
        env.insert(QStringLiteral("APP7316_BENCH_PG"), QString::fromStdString(d.pgName));
        p.setProcessEnvironment(env);
        // Error texts go to the bench's own stderr, which leaves the child's stdout with nothing
        // but the number parsed below.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory-child"), QString::fromLatin1(side)});
        // Waits up to 600000 ms, ten minutes. A timeout and a nonzero exit status both end the
        // bench.
        if (!p.waitForFinished(600000) || p.exitCode() != 0) Fail(std::string("memory child failed: ") + side);
        // The child prints kB, the table shows MB: 204800 becomes 200.
        return p.readAllStandardOutput().trimmed().toDouble() / 1024.0;
    };
    Options pairs = o;
    pairs.pairs = o.memoryPairs;
    std::vector<double> a, b, ratios;
    for (int i = 0; i < pairs.pairs; ++i) {
        double x, y;
        // The same alternation as RunPairs, written out here because the figures are in MB and the
        // number of pairs is memoryPairs.
        if (i % 2 == 0) {
            x = run("ours");
            y = run("floor");
        } else {
            y = run("floor");
            x = run("ours");
        }
        a.push_back(x);
        b.push_back(y);
        ratios.push_back(x / y);
    }
    Result r{"memory", DbmsName(d.dbms).toStdString(), n, Median(a), Median(b), Median(ratios)};
    r.unit = "MB";
    Report(r);
}

void WriteTable(const Options& o) {
    if (o.out.isEmpty()) return;
    QFile f(o.out);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) Fail("cannot write " + o.out.toStdString());
    f.write("| case | DBMS | size | ours | floor | ratio |\n|---|---|---:|---:|---:|---:|\n");
    // The first arg call fills %1 and %2; each later one fills the lowest marker still left, so
    // the calls must stay in marker order. %6, the unit, appears twice and both are filled
    // together. MB values get one decimal, times three.
    for (const Result& r : g_results)
        f.write(QStringLiteral("| %1 | %2 | %3 | %4 %6 | %5 %6 | %7 |\n")
                    .arg(QString::fromStdString(r.name), QString::fromStdString(r.dbms))
                    .arg(r.size)
                    .arg(r.ours, 0, 'f', r.unit == "MB" ? 1 : 3)
                    .arg(r.floor, 0, 'f', r.unit == "MB" ? 1 : 3)
                    .arg(QString::fromStdString(r.unit))
                    .arg(r.ratio, 0, 'f', 2)
                    .toUtf8());
}

}  // namespace

int main(int argc, char** argv) {
    // Has to happen before QApplication is built, which reads it to choose the platform plugin. A
    // value set by the user wins, so the bench can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            // Moves i on to the value it returns, so the loop does not read the value as an
            // option.
            if (i + 1 >= argc) Fail("missing value after " + a);
            return argv[++i];
        };
        // Returns before any database is created: the child opens the one its parent seeded. It
        // still comes after QApplication, because it shows a window.
        if (a == "--memory-child") return MemoryChild(next());
        if (a == "--pairs") o.pairs = std::stoi(next());
        else if (a == "--sizes") o.sizes = Ints(next());
        else if (a == "--orders") o.orders = Ints(next());
        else if (a == "--cases") o.cases = Split(next());
        else if (a == "--memory") o.memoryRows = std::stoi(next());
        else if (a == "--out") o.out = QString::fromStdString(next());
        else if (a == "--dbms") {
            // The first --dbms value replaces the default pair instead of adding to it.
            o.dbms.clear();
            for (const std::string& d : Split(next())) {
                if (d == "sqlite") o.dbms.push_back(Dbms::SQLite);
                else if (d == "postgresql") o.dbms.push_back(Dbms::PostgreSQL);
                else Fail("unknown DBMS " + d);
            }
        } else if (a == "--smoke") {
            // Options take effect from left to right: "--smoke --pairs 3" runs three pairs,
            // "--pairs 3 --smoke" one.
            o.pairs = 1;
            o.memoryPairs = 1;
            o.sizes = {50};
            o.orders = {100};
            o.memoryRows = 50;
        } else {
            Fail("unknown argument " + a);
        }
    }
    // Holds the SQLite files of all cases and is removed with them when main returns.
    QTemporaryDir folder;
    if (!folder.isValid()) Fail("no temporary folder");
    try {
        // Stands outside the loop over the DBMSs because this case always uses SQLite files of its
        // own.
        if (o.has("company-list"))
            for (int n : o.sizes) CompanyList(o, folder.path(), n);
        for (Dbms dbms : o.dbms) {
            // Seeded once per DBMS and shared by all its cases, which works because the cases that
            // write each have their own orders.
            std::unique_ptr<Database> d = MakeDatabase(dbms, folder.path(), o);
            if (o.has("order-window")) OrderWindow(o, *d);
            for (int n : o.sizes) {
                if (o.has("open")) OpenEditor(o, *d, n);
                if (o.has("save-one")) SaveOne(o, *d, n);
                if (o.has("rebuild")) Rebuild(o, *d, n);
                if (o.has("save-new")) SaveNew(o, *d, n);
                if (o.has("delete-one")) DeleteOne(o, *d, n);
                if (o.has("delete-all")) DeleteAll(o, *d, n);
            }
            if (o.has("memory")) Memory(o, *d);
            // Comes after Memory, whose child processes open this same database.
            DropDatabase(std::move(d));
        }
    } catch (const std::exception& e) {
        // Turns errors thrown by a case or by the database layer into a message and exit status 1.
        Fail(e.what());
    }
    // Reached only when all cases went through, so a run that failed leaves no new table.
    WriteTable(o);
    return 0;
}
