// Each route of the position rows (PositionRows.h) against Qt SQL's, the same clerk actions on the
// same database in one run: open an order, save one change, save new positions, delete all.
// Pairs interleaved (the order alternates); the table gives the medians and the median ratio
// qt / native (above 1: the native route is faster).
//
//   bench_routes [--pairs 7] [--sizes 1000,10000]
// SQLite always; PostgreSQL when the test server's APP7316_TEST_PG_* variables are set.
#include "common/Error.h"
#include "components/positions/DbPositions.h"
#include "components/positions/PositionRows.h"
#include "tools/schema/Schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace app;

namespace {

constexpr int32_t kCompany = 1;

// Turns a failed statement into an exception that carries the SQL and the driver's text, so a
// broken set-up ends the run in main instead of giving times for work that was not done.
void Exec(const QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql)) throw std::runtime_error((sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
}

// Registers the connection under the given name and opens it. The returned object is only a
// handle: Qt's registry keeps the connection, so a caller may drop the handle and look it up again
// by name.
QSqlDatabase OpenPg(const QString& name, const QString& database) {
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    d.setHostName(qEnvironmentVariable("APP7316_TEST_PG_HOST"));
    d.setPort(qEnvironmentVariable("APP7316_TEST_PG_PORT").toInt());
    d.setUserName(qEnvironmentVariable("APP7316_TEST_PG_USER"));
    d.setPassword(qEnvironmentVariable("APP7316_TEST_PG_PASSWORD"));
    d.setDatabaseName(database);
    if (!d.open()) throw std::runtime_error(("PostgreSQL: " + d.lastError().text()).toStdString());
    return d;
}

// Derives all values from i, so both routes store equal rows. For i = 107: size M27, price 12.5 +
// 7 = 19.5, quantity 1 + 2 = 3, part number T-100107. The umlauts make the text conversion part of
// the work.
void Fill(Position& p, int i) {
    p.SetDescription(QStringLiteral("Zusatzposition Nr. %1 für Größe M%2").arg(i).arg(i % 40));
    p.SetUnit(QStringLiteral("Stück"));
    p.SetUnitPrice(12.5 + i % 100);
    p.SetQuantity(1 + i % 7);
    p.SetPartNumber(QStringLiteral("T-%1").arg(100000 + i));
    p.SetTypeId(10);
    p.SetProductClass(1);
    p.SetKeyKind(QStringLiteral("EigenerKey"));
}

// Gives a fresh set bound to one order, with the same settings for both routes. It holds no rows
// until the caller runs LoadPositions.
AdditionalPositionsPtr Set(const QString& conn, Dbms dbms, int32_t order) {
    auto s = CreateDbAdditionalPositions(conn, dbms);
    s->SetApplicationNumber(7316);
    s->SetCompanyId(kCompany);
    s->SetOrderId(order);
    s->SetSetting1(1);
    s->SetSetting2(0);
    s->SetSetting3(2);
    return s;
}

// Codes other than 0 become exceptions, so a refused action cannot enter the table as a fast one.
void Ok(int32_t code, const char* what) {
    if (code != 0) throw std::runtime_error(std::string(what) + ": refused with code " + std::to_string(code));
}

// One clerk action in two stages: arrange does the preparation, and only the function it returns
// is run under the clock.
struct Case {
    const char* name;
    // Prepares untimed, then returns the timed action.
    std::function<std::function<void()>(int32_t order, int n)> arrange;
};

// Sorts its own copy, so the caller's samples keep their order. With 7 values it takes index 3,
// the middle one; with an even count the upper of the two middle ones; with none it gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Needs an open connection to an empty database: it looks the connection up without opening it,
// then creates the schema and the one company that all orders belong to.
void Run(const QString& conn, Dbms dbms, const char* native, int pairs, const std::vector<int>& sizes) {
    const QSqlDatabase db = QSqlDatabase::database(conn, false);
    CreateSchema(db, dbms);
    Exec(db, QStringLiteral("INSERT INTO Company (CompCompId, CompDescription1) VALUES (1, 'Bench')"));
    // Counts up over all sizes and cases, so each measurement works on an order that no earlier
    // action has touched.
    int32_t nextOrder = 1;
    // An order of n positions stored by the component itself.
    const auto seeded = [&](int n) {
        const int32_t order = nextOrder++;
        Exec(db, QStringLiteral("INSERT INTO Auftrag (AufCompanyId, AufProcessId) VALUES (%1, %2)").arg(kCompany).arg(order));
        // Seeding uses the same route setting whichever side is measured next, so both sides start
        // from rows stored in the same way.
        SetPositionRouteForTests(QString());
        auto s = Set(conn, dbms, order);
        Ok(s->LoadPositions(), "seed load");
        for (int i = 0; i < n; ++i) Fill(*s->Positions().Add(QStringLiteral("Pos%1").arg(i + 1)), i);
        Ok(s->SavePositions(), "seed save");
        return order;
    };
    const std::vector<Case> cases = {
        {"open", [&](int32_t order, int) {
             // Building the set is inside the timed action here, as part of opening an order. The
             // order number is copied because the parameter is gone once arrange has returned.
             return std::function<void()>([&, order] { Ok(Set(conn, dbms, order)->LoadPositions(), "open"); });
         }},
        {"save-one", [&](int32_t order, int) {
             auto s = Set(conn, dbms, order);
             Ok(s->LoadPositions(), "load");
             // Captured by value, since the local s ends with arrange while the action still needs
             // the loaded set.
             return std::function<void()>([s] {
                 const PositionPtr p = s->Positions().Items().front();
                 // Adding 1 makes the value differ from the loaded one, so there is one change to
                 // save. The list must hold at least one position for front().
                 p->SetQuantity(p->Quantity() + 1);
                 Ok(s->SavePositions(), "save one");
             });
         }},
        {"save-new", [&](int32_t order, int n) {
             auto s = Set(conn, dbms, order);
             Ok(s->LoadPositions(), "load");
             // Empties the seeded order untimed, so the timed save has only the n new positions to
             // store.
             Ok(s->DeleteAllPositions(), "empty");
             for (int i = 0; i < n; ++i) Fill(*s->Positions().Add(QStringLiteral("Neu%1").arg(i + 1)), i);
             return std::function<void()>([s] { Ok(s->SavePositions(), "save new"); });
         }},
        {"delete-all", [&](int32_t order, int) {
             auto s = Set(conn, dbms, order);
             Ok(s->LoadPositions(), "load");
             return std::function<void()>([s] { Ok(s->DeleteAllPositions(), "delete all"); });
         }},
    };
    for (int n : sizes) {
        for (const Case& c : cases) {
            std::vector<double> qt, nat, ratio;
            for (int pair = 0; pair < pairs; ++pair) {
                double ms[2] = {0, 0};
                for (int k = 0; k < 2; ++k) {
                    // Pair 0 runs qt then native, pair 1 native then qt, and so on, so a slow
                    // drift of the machine does not favour one side.
                    const bool nativeSide = (pair + k) % 2 == 1;
                    // Must come before the route is chosen, because seeded sets the route itself.
                    const int32_t order = seeded(n);
                    SetPositionRouteForTests(nativeSide ? QString::fromLatin1(native) : QStringLiteral("qt"));
                    // The preparation already runs on the chosen route, but before the timer
                    // starts.
                    std::function<void()> act = c.arrange(order, n);
                    QElapsedTimer t;
                    t.start();
                    act();
                    ms[nativeSide ? 1 : 0] = double(t.nsecsElapsed()) / 1e6;
                    // Read after the clock has stopped. It proves that the component used the
                    // route asked for; otherwise the two columns could hold times of the same
                    // route.
                    if (LastPositionRouteForTests() != (nativeSide ? QString::fromLatin1(native) : QStringLiteral("qt")))
                        throw std::runtime_error("the action ran on another route");
                    SetPositionRouteForTests(QString());
                }
                qt.push_back(ms[0]);
                nat.push_back(ms[1]);
                // The ratio is taken within each pair and the median over the pairs comes later,
                // so it can differ from the quotient of the two printed medians. 10 ms against 4
                // ms gives 2.5.
                ratio.push_back(ms[0] / ms[1]);
            }
            std::printf("| %s | %s | %d | %.2f | %.2f | %.2f |\n", c.name, qPrintable(DbmsName(dbms)), n, Median(qt),
                        Median(nat), Median(ratio));
            // Shows each finished row at once, as large sizes can take long.
            std::fflush(stdout);
        }
    }
}

// "1000,10000" gives {1000, 10000}. A part that is no number becomes 0.
std::vector<int> Sizes(const char* s) {
    std::vector<int> out;
    for (const QString& part : QString::fromLatin1(s).split(u',')) out.push_back(part.toInt());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int pairs = 7;
    std::vector<int> sizes{1000, 10000};
    // Reads name and value in twos: a last name without a value is ignored, and an unknown name is
    // skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--pairs") pairs = std::atoi(argv[i + 1]);
        else if (a == "--sizes") sizes = Sizes(argv[i + 1]);
    }
    try {
        std::printf("| case | DBMS | positions | Qt SQL ms | native ms | ratio |\n|---|---|---:|---:|---:|---:|\n");
        {
            // Declared outside the connection's block, so the directory is deleted only after the
            // database in it has been closed and removed.
            QTemporaryDir dir;
            {
                // The inner block ends the handle d before removeDatabase below; Qt warns when a
                // connection is removed while handles to it remain.
                QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("routes_sqlite"));
                d.setDatabaseName(dir.filePath(QStringLiteral("bench.sqlite")));
                if (!d.open()) throw std::runtime_error(d.lastError().text().toStdString());
            }
            Run(QStringLiteral("routes_sqlite"), Dbms::SQLite, "sqlite", pairs, sizes);
            QSqlDatabase::database(QStringLiteral("routes_sqlite"), false).close();
            QSqlDatabase::removeDatabase(QStringLiteral("routes_sqlite"));
        }
        if (!qEnvironmentVariableIsEmpty("APP7316_TEST_PG_HOST")) {
            // Id128 is plain hex digits without braces or dashes, so the name can stand unquoted
            // in SQL: "routes_" and 12 digits, 19 characters.
            const QString name = QStringLiteral("routes_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
            {
                QSqlDatabase admin = OpenPg(QStringLiteral("routes_admin"), qEnvironmentVariable("APP7316_TEST_PG_DB"));
                // PostgreSQL accepts an encoding other than the template's only with template0.
                Exec(admin, QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(name));
                OpenPg(QStringLiteral("routes_pg"), name);
                Run(QStringLiteral("routes_pg"), Dbms::PostgreSQL, "pg", pairs, sizes);
                QSqlDatabase::database(QStringLiteral("routes_pg"), false).close();
                // Runs on the admin connection, since a session cannot drop the database it is
                // connected to. FORCE ends sessions that are still attached.
                Exec(admin, QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name));
                admin.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("routes_pg"));
            QSqlDatabase::removeDatabase(QStringLiteral("routes_admin"));
        }
    } catch (const Error& e) {
        std::fprintf(stderr, "bench_routes: %s\n", qPrintable(e.Description()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_routes: %s\n", e.what());
        return 1;
    }
    return 0;
}
