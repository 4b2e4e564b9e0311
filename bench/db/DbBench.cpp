// Reading rows through the adapter (Fields -> Item -> Value anew for every read, as the windows
// do) next to a floor measured in the same run: the same rows read with a plain forward-only QSqlQuery.
#include "components/db/QtDb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

// A SQLite file with `rows` orders, made once per size.
class OrderFile {
public:
    // The fill runs in a block of its own so that the query and the database handle are gone
    // before removeDatabase; Qt warns about a connection that is still in use when it is removed.
    explicit OrderFile(int rows) {
        path_ = dir_.filePath(QStringLiteral("bench.sqlite"));
        const QString name = QStringLiteral("bench_fill_%1").arg(rows);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path_);
            db.open();
            QSqlQuery q(db);
            q.exec(QStringLiteral("CREATE TABLE Auftrag (Id INTEGER PRIMARY KEY, CompanyId INTEGER, "
                                  "Description TEXT, PrintDate TIMESTAMP)"));
            // One transaction holds the inserts; otherwise SQLite would commit row by row, which
            // is far slower for 10,000 rows.
            db.transaction();
            q.prepare(QStringLiteral("INSERT INTO Auftrag VALUES (?, ?, ?, ?)"));
            for (int i = 1; i <= rows; ++i) {
                q.addBindValue(i);
                q.addBindValue(12);
                q.addBindValue(QStringLiteral("Auftrag Nr. %1 für Müller").arg(i));
                // The day 1 + i % 28 stays within 1 to 28 and is padded to two digits: i = 27
                // gives 2024-03-28, i = 28 gives 2024-03-01.
                q.addBindValue(QStringLiteral("2024-03-%1 08:30:00").arg(1 + i % 28, 2, 10, QLatin1Char('0')));
                q.exec();
            }
            db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    QString connectString() const { return QStringLiteral("Provider=SQLite;Data Source=") + path_; }

private:
    // Deletes the folder and the file in it on destruction, so an OrderFile must outlive the
    // connections opened from its connectString.
    QTemporaryDir dir_;
    QString path_;
};

// files[rows] inserts a null pointer for a new size, and that null triggers the fill. The file
// then stays for the rest of the run, because the library may call a benchmark function several
// times with the same size. The benchmarks call this ahead of their timing loops, so the fill is
// not measured.
const OrderFile& FileFor(int rows) {
    static std::map<int, std::unique_ptr<OrderFile>> files;
    auto& f = files[rows];
    if (!f) f = std::make_unique<OrderFile>(rows);
    return *f;
}

// TOP is not SQLite syntax, so a plain QSqlQuery needs the text put through RewriteForDbms first.
// The benchmarks pass the table's own row count, so the whole table is read.
const QString kQuery = QStringLiteral("SELECT TOP %1 Id, Description, PrintDate FROM Auftrag ORDER BY Id DESC");

void BM_FloorPlainQuery(benchmark::State& state) {
    const int rows = int(state.range(0));
    auto connection = app::QtConnectionFactory().Open(FileFor(rows).connectString());
    const QString sql = app::RewriteForDbms(kQuery.arg(rows), app::Dbms::SQLite);
    for (auto _ : state) {
        // Made anew in each iteration, so preparing the statement is part of the measured time.
        QSqlQuery q(connection->Database());
        q.setForwardOnly(true);
        q.exec(sql);
        while (q.next()) {
            benchmark::DoNotOptimize(q.value(0));
            benchmark::DoNotOptimize(q.value(1));
            benchmark::DoNotOptimize(q.value(2));
        }
    }
    // Counts rows, so the rate reads as rows per second and can be compared between sizes and with
    // the other benchmarks here.
    state.SetItemsProcessed(state.iterations() * rows);
    connection->Close();
}
BENCHMARK(BM_FloorPlainQuery)->Arg(50)->Arg(10000);

// Second floor: as above, and the date text turned into a local QDateTime by Qt itself; most of
// the adapter's time per row is this conversion (the C library looks up the local zone each time).
void BM_FloorPlainQueryWithDates(benchmark::State& state) {
    const int rows = int(state.range(0));
    auto connection = app::QtConnectionFactory().Open(FileFor(rows).connectString());
    const QString sql = app::RewriteForDbms(kQuery.arg(rows), app::Dbms::SQLite);
    for (auto _ : state) {
        QSqlQuery q(connection->Database());
        q.setForwardOnly(true);
        q.exec(sql);
        while (q.next()) {
            benchmark::DoNotOptimize(q.value(0));
            benchmark::DoNotOptimize(q.value(1));
            benchmark::DoNotOptimize(QDateTime::fromString(q.value(2).toString(), Qt::ISODate));
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
    connection->Close();
}
BENCHMARK(BM_FloorPlainQueryWithDates)->Arg(50)->Arg(10000);

void BM_AdapterRecordset(benchmark::State& state) {
    const int rows = int(state.range(0));
    auto connection = app::QtConnectionFactory().Open(FileFor(rows).connectString());
    // The adapter gets the TOP text as it stands, unlike the floors, which rewrite it before the
    // loop.
    const QString sql = kQuery.arg(rows);
    // The column names are built once, so that making these Values does not count towards the time
    // per row.
    const app::Value id = app::Value::Text(QStringLiteral("Id"));
    const app::Value description = app::Value::Text(QStringLiteral("Description"));
    const app::Value printDate = app::Value::Text(QStringLiteral("PrintDate"));
    for (auto _ : state) {
        auto rs = connection->OpenRecordset(sql, 4, 0, 3);
        while (!rs->IsEOF()) {
            benchmark::DoNotOptimize(rs->Fields()->Item(id)->GetValue());
            benchmark::DoNotOptimize(rs->Fields()->Item(description)->GetValue());
            benchmark::DoNotOptimize(rs->Fields()->Item(printDate)->GetValue());
            rs->MoveNext();
        }
        rs->Close();
    }
    state.SetItemsProcessed(state.iterations() * rows);
    connection->Close();
}
BENCHMARK(BM_AdapterRecordset)->Arg(50)->Arg(10000);

}  // namespace

// The application object comes first, since Qt looks up its SQL driver plugins through it.
// Initialize then takes the library's own flags out of argv.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
