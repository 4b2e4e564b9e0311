// Round trips and wall time of each clerk action on PostgreSQL, through roundtrip-proxy.py, for
// the real component (QtConnectionFactory, the window's two reference-list recordsets, the
// position component's public API) and for a floor: a minimal libpq client that sends the same
// SQL in the fewest round trips (one pipeline per action; the new rows' ids drawn first).
//   bench_roundtrips PROXY_PORT CONTROL_PORT [DELAY_MS...]   (server: APP7316_TEST_PG_* variables)
// Prints the table "action | round trips ours | floor | wall time at each delay".
#include "common/Error.h"
#include "components/db/QtDb.h"
#include "components/positions/DbPositions.h"
#include "tools/schema/Schema.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace app;

namespace {

constexpr int32_t kCompany = 1;
// Rows stored per order. The actions below rely on it being large enough for Items()[5], ids[5]
// and the part number T-7.
constexpr int kRows = 1000;

QString Env(const char* name) { return qEnvironmentVariable(name); }

// The proxy's control port: one command a line, one answer a line.
class Control {
public:
    // Connects to the proxy on the loopback address; the port is put in network byte order. A
    // proxy that is not running ends the program here, before a database is created.
    explicit Control(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("proxy control port");
    }
    ~Control() { ::close(fd_); }
    // Waits for the answer before it returns, so "reset" or a new delay is acknowledged before the
    // next action starts. An answer must always come back as a line, even for commands whose text
    // is not used.
    QString ask(const QString& line) {
        const QByteArray out = (line + u'\n').toUtf8();
        if (::send(fd_, out.constData(), size_t(out.size()), 0) != out.size()) throw std::runtime_error("proxy control");
        std::string answer;
        char ch = 0;
        while (::recv(fd_, &ch, 1, 0) == 1 && ch != '\n') answer += ch;
        // Reading one byte at a time stops exactly at the line end and takes nothing from a later
        // answer. A closed connection also ends the loop and gives what has arrived so far.
        return QString::fromStdString(answer);
    }

private:
    int fd_ = -1;
};

// What one action cost at one delay: the proxy's count and the wall time in milliseconds.
struct Measure {
    int trips = 0;
    double ms = 0;
};

// Resets the proxy's count, runs the action and asks for the count. Both clock readings lie
// directly around the action, so the talk with the control port is not in the time. An exception
// from the action passes through, and no Measure is stored.
Measure Run(Control& c, const std::function<void()>& action) {
    c.ask(QStringLiteral("reset"));
    const auto t0 = std::chrono::steady_clock::now();
    action();
    const auto t1 = std::chrono::steady_clock::now();
    return {c.ask(QStringLiteral("count")).toInt(), std::chrono::duration<double, std::milli>(t1 - t0).count()};
}

// For set-up and clean-up statements, which go directly to the server and are not counted.
void Exec(const QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql)) throw std::runtime_error((sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
}

// The floor's pipeline: each statement as an unnamed statement, one Sync, all answers read.
std::vector<std::vector<std::string>> Pipeline(PGconn* pg, const std::vector<std::string>& sql) {
    // From here to PQexitPipelineMode statements are queued without waiting for each answer, which
    // is what saves the round trips.
    PQenterPipelineMode(pg);
    // The extended protocol takes one statement per call, so BEGIN and COMMIT have to be entries
    // of their own in the list.
    for (const std::string& s : sql) PQsendQueryParams(pg, s.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    // Marks the end of the batch and sends what is queued. The server answers the statements in
    // the order they were sent.
    PQpipelineSync(pg);
    std::vector<std::vector<std::string>> firstColumns;
    // Adds one entry per statement, even for one without rows, so the result's index equals the
    // statement's place in the list. Callers depend on this with r[4] and [2].
    for (size_t i = 0; i < sql.size(); ++i) {
        std::vector<std::string> col;
        // In pipeline mode a null result ends one statement's answers, not the whole batch, so
        // this inner loop runs once for each statement.
        while (PGresult* r = PQgetResult(pg)) {
            if (PQresultStatus(r) == PGRES_FATAL_ERROR) throw std::runtime_error(PQresultErrorMessage(r));
            // Only the first column is kept, as text, which is enough for the record ids and the
            // drawn sequence values.
            for (int k = 0; k < PQntuples(r); ++k) col.emplace_back(PQgetvalue(r, k, 0));
            PQclear(r);
        }
        firstColumns.push_back(std::move(col));
    }
    // The Sync has a result of its own after the last statement. It must be taken before pipeline
    // mode can be left.
    PGresult* sync = PQgetResult(pg);
    PQclear(sync);
    PQexitPipelineMode(pg);
    return firstColumns;
}

std::string Num(int v) { return std::to_string(v); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Wrong usage ends with 2, a failure during the run with 1.
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_roundtrips PROXY_PORT CONTROL_PORT [DELAY_MS...]\n");
        return 2;
    }
    const int proxyPort = std::atoi(argv[1]);
    std::vector<int> delays;
    for (int i = 3; i < argc; ++i) delays.push_back(std::atoi(argv[i]));
    // Without delays on the command line the table gets four columns of times, for 0, 1, 5 and 20
    // ms.
    if (delays.empty()) delays = {0, 1, 5, 20};
    try {
        Control control(std::atoi(argv[2]));
        // A database of its own, made directly (not through the proxy).
        const QString dbName = QStringLiteral("rt_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        // Goes to the server's own port, so creating, filling and dropping the database is neither
        // counted nor delayed.
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        admin.setHostName(Env("APP7316_TEST_PG_HOST"));
        admin.setPort(Env("APP7316_TEST_PG_PORT").toInt());
        admin.setUserName(Env("APP7316_TEST_PG_USER"));
        admin.setPassword(Env("APP7316_TEST_PG_PASSWORD"));
        admin.setDatabaseName(Env("APP7316_TEST_PG_DB"));
        if (!admin.open()) throw std::runtime_error(admin.lastError().text().toStdString());
        Exec(admin, QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(dbName));
        {
            // The clone takes over host, port and login under a new connection name; only the
            // database differs. The block ends the handle before removeDatabase is called for it.
            QSqlDatabase setup = QSqlDatabase::cloneDatabase(admin, QStringLiteral("setup"));
            setup.setDatabaseName(dbName);
            if (!setup.open()) throw std::runtime_error(setup.lastError().text().toStdString());
            CreateSchema(setup, Dbms::PostgreSQL);
            // Company 1, product class 1 and type 10 are the values the positions refer to. The
            // class has calculation key -1 and the type hangs on SpareParts / SpPaTypeNumber,
            // because the list queries of the editor open filter on exactly these.
            for (const char* sql :
                 {"INSERT INTO Company (CompCompId, CompDescription1) VALUES (1, 'Bench')",
                  "INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription, PrKlCalculationKey) "
                  "VALUES (1, 1, 'Material', -1)",
                  "INSERT INTO CB_Texte (CBTxTextID, CBTxLanguageID, CBTxText) VALUES (1, 1, 'Ersatzteil')",
                  "INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) "
                  "VALUES (10, 1, 'SpareParts', 'SpPaTypeNumber')"})
                Exec(setup, QString::fromUtf8(sql));
            // Two orders for each delay: with four delays 1 to 4 are for the component and 5 to 8
            // for the floor, so neither works on rows the other has changed. The insert that
            // follows crosses orders with row numbers: 8 times 1000 gives 8000 positions.
            for (int order = 1; order <= 2 * int(delays.size()); ++order)
                Exec(setup, QStringLiteral("INSERT INTO Auftrag (AufCompanyId, AufProcessId) VALUES (1, %1)").arg(order));
            // Each order's rows as stored by other software: the open reads them.
            Exec(setup, QStringLiteral("INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosKeyKind, "
                                       "PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, "
                                       "PosDescription) SELECT 1, o, 'Pos' || i, 'EigenerKey', 10, 'T-' || i, "
                                       "12.5 + i %% 100, 1 + i %% 7, 'Stück', 1, 'Zusatzposition Nr. ' || i "
                                       "FROM generate_series(1, %1) AS o, generate_series(1, %2) AS i")
                                .arg(2 * delays.size())
                                .arg(kRows)
                                .replace(QStringLiteral("%%"), QStringLiteral("%")));
            setup.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));
        // Same server and database as set up above, but by way of the proxy's port. The three
        // texts go in with one arg call, so a percent sign inside one of them is not taken for a
        // place mark.
        const QString through = QStringLiteral("Provider=PostgreSQL;Host=127.0.0.1;Port=%1;Database=%2;User ID=%3;Password=%4")
                                    .arg(proxyPort)
                                    .arg(dbName, Env("APP7316_TEST_PG_USER"), Env("APP7316_TEST_PG_PASSWORD"));
        // The floor also connects through the proxy, so both counts are taken at the same place.
        const std::string floorConninfo = "host=127.0.0.1 port=" + std::to_string(proxyPort) + " dbname=" +
                                          dbName.toStdString() + " user=" + Env("APP7316_TEST_PG_USER").toStdString() +
                                          " password=" + Env("APP7316_TEST_PG_PASSWORD").toStdString();

        // These texts are the keys of both maps as well as the row labels. Index i must mean the
        // same action in the component's half and in the floor's half of the loop.
        const std::vector<std::string> actions = {"Start-up (connection open)", "Editor open (lists, version, rows)",
                                                  "\"Speichern\" of one change", "Saving 10 new positions",
                                                  "\"Position löschen\"", "\"Alles löschen\"",
                                                  "Fill from a part number"};
        // Each action adds one Measure per delay, in the order of delays. The table indexes by
        // that position, so an action left out at one delay would shift or overrun its row.
        std::map<std::string, std::vector<Measure>> ours, floor;
        int order = 0;
        for (int delay : delays) {
            ++order;
            // Set once for both halves, so their times at this delay can be compared.
            control.ask(QStringLiteral("delay %1").arg(delay));
            // --- ours
            QtConnectionFactory factory;
            std::shared_ptr<QtDbConnection> conn;
            // conn is declared outside the action, because the later actions use the connection
            // opened here.
            ours[actions[0]].push_back(Run(control, [&] { conn = factory.Open(through); }));
            AdditionalPositionsPtr set;
            // One editor opening as a whole: both lists are read to their end, then the order's
            // positions are loaded.
            ours[actions[1]].push_back(Run(control, [&] {
                for (const auto& [sql, shown] : std::vector<std::pair<QString, QString>>{
                         {QStringLiteral("SELECT PrKlProduktClass,PrKlDescription FROM ProduktKlassen WHERE PrKlCompId = 1 "
                                     "AND (PrKlCalculationKey=-1) AND (PrKlDisable = 0) ORDER BY PrKlDescription"), QStringLiteral("PrKlDescription")},
                         {QStringLiteral("SELECT CB_Texte.CBTxText, CB_Items.CBItItemId FROM CB_Texte INNER JOIN CB_Items ON "
                                     "CB_Texte.CBTxTextID = CB_Items.CBItTextID WHERE (CB_Items.CBItTabellenName = "
                                     "'SpareParts') AND (CB_Items.CBItFeldName = 'SpPaTypeNumber') AND "
                                     "(CB_Texte.CBTxLanguageID = 1) ORDER BY CB_Texte.CBTxText"), QStringLiteral("CBTxText")}}) {
                    std::shared_ptr<DbRecordset> rs = conn->OpenRecordset(sql, 4, 0, 3);
                    while (!rs->IsEOF()) {
                        // The value is read and dropped, so the cost of fetching it is included as
                        // it would be when filling a list.
                        rs->FieldValue(shown);
                        rs->MoveNext();
                    }
                    rs->Close();
                }
                // The set gets the name of conn's connection and works over it, so its queries
                // pass the proxy too and conn must stay open as long as the set is in use.
                set = CreateDbAdditionalPositions(conn->ConnectionName(), conn->GetDbms());
                set->SetApplicationNumber(7316);
                set->SetCompanyId(kCompany);
                set->SetOrderId(order);
                set->SetSetting1(1);
                set->SetSetting2(0);
                set->SetSetting3(2);
                if (set->LoadPositions() != 0) throw std::runtime_error("load refused");
            }));
            // Changes one field of the sixth position. Validation is inside the measured action,
            // because the floor's save reads the class and type lists as well.
            ours[actions[2]].push_back(Run(control, [&] {
                set->Positions().Items()[5]->SetDescription(QStringLiteral("geändert"));
                if (set->ValidatePositions() != 0 || set->SavePositions() != 0) throw std::runtime_error("save refused");
            }));
            // Adds keys Neu0 to Neu9 and stores them with one save. No part number is set; the
            // floor writes an empty one for the same rows.
            ours[actions[3]].push_back(Run(control, [&] {
                for (int i = 0; i < 10; ++i) {
                    PositionPtr p = set->Positions().Add(QStringLiteral("Neu%1").arg(i));
                    p->SetKeyKind(QStringLiteral("EigenerKey"));
                    p->SetTypeId(10);
                    p->SetProductClass(1);
                    p->SetUnit(QStringLiteral("Stück"));
                    p->SetQuantity(2);
                    p->SetUnitPrice(3.25);
                    p->SetDescription(QStringLiteral("neu"));
                }
                if (set->ValidatePositions() != 0 || set->SavePositions() != 0) throw std::runtime_error("insert refused");
            }));
            // Takes the fourth position, another one than was changed above, and deletes it by its
            // stored record id.
            ours[actions[4]].push_back(Run(control, [&] {
                if (set->DeletePosition(set->Positions().Items()[3]->RecordId()) != 0)
                    throw std::runtime_error("delete refused");
            }));
            // At this point the order has 1000 + 10 - 1 = 1009 positions, and the floor's order
            // has as many at its own step.
            ours[actions[5]].push_back(Run(control, [&] {
                if (set->DeleteAllPositions() != 0) throw std::runtime_error("delete all refused");
            }));
            // This order has just been emptied, but the floor's order for the same delay is still
            // untouched and holds a T-7: with four delays that is order 8 in the last round.
            ours[actions[6]].push_back(Run(control, [&] {
                if (!set->RecentByPartNumber(QStringLiteral("T-7"))) throw std::runtime_error("no part T-7");
            }));
            // The set goes first, since it works over the connection that is closed next.
            set.reset();
            conn->Close();
            conn.reset();

            // --- the floor, on the next order's rows as they were
            PGconn* pg = nullptr;
            // PQconnectdb returns only when the connection stands or has failed, so the whole
            // start-up exchange is counted.
            floor[actions[0]].push_back(Run(control, [&] {
                pg = PQconnectdb(floorConninfo.c_str());
                if (PQstatus(pg) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(pg));
            }));
            // Moves into the second half of the orders: at the first of four delays 1 + 4 = 5. key
            // is then "1, 5", the company and order as they begin a VALUES list.
            const std::string o = Num(order + int(delays.size())), key = "1, " + o;
            std::vector<std::string> ids;
            // Five independent reads in one pipeline: both lists, the order's existence, its
            // version and its rows. None needs another's answer, so all can be sent together.
            floor[actions[1]].push_back(Run(control, [&] {
                const auto r = Pipeline(
                    pg, {"SELECT PrKlProduktClass, PrKlDescription FROM ProduktKlassen WHERE PrKlCompId = 1",
                         "SELECT CBTxText, CBItItemId FROM CB_Texte JOIN CB_Items ON CBTxTextID = CBItTextID",
                         "SELECT MaPrProcessId FROM Q7316_Auftrags_Liste_G_Status WHERE MaPrCompanyId = 1 AND MaPrProcessId = " + o,
                         "SELECT PvVersion FROM App7316PositionVersion WHERE PvCompanyId = 1 AND PvOrderId = " + o,
                         "SELECT PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, "
                         "PosUnit, PosProductClass, PosDescription FROM App7316Position WHERE PosCompanyId = 1 AND "
                         "PosOrderId = " + o + " ORDER BY PosRecordId"});
                // The fifth statement selects PosRecordId first, so its first column gives the ids
                // in ascending order. The later update and delete pick their rows from it.
                ids = r[4];
            }));
            // The orders were seeded without a version row, so the first save inserts version 1
            // and later ones count it up.
            const std::string bumpFirst = "INSERT INTO App7316PositionVersion VALUES (" + key + ", 1)";
            // Matches only while the stored version is v. The three calls follow the order of the
            // actions: 1 to 2 for the new rows, 2 to 3 for the single delete, 3 to 4 for deleting
            // all.
            const auto bump = [&](int v) {
                return "UPDATE App7316PositionVersion SET PvVersion = PvVersion + 1 WHERE PvCompanyId = 1 AND "
                       "PvOrderId = " + o + " AND PvVersion = " + Num(v);
            };
            // The payload is company, order and the new version, such as '1:5:2' after the new
            // positions of order 5 are saved.
            const auto notify = [&](int v) { return "SELECT pg_notify('app7316_auftrag', '1:" + o + ":" + Num(v) + "')"; };
            // Reads the two lists, writes the version, changes the row and notifies in one batch.
            // PostgreSQL delivers the notification only when the transaction commits.
            floor[actions[2]].push_back(Run(control, [&] {
                Pipeline(pg, {"BEGIN", "SELECT PrKlProduktClass FROM ProduktKlassen WHERE PrKlCompId = 1",
                              "SELECT CBItItemId FROM CB_Items WHERE CBItTabellenName = 'SpareParts'", bumpFirst,
                              "UPDATE App7316Position SET PosDescription = 'geändert' WHERE PosRecordId = " + ids[5] +
                                  " AND PosCompanyId = 1 AND PosOrderId = " + o,
                              notify(1), "COMMIT"});
            }));
            // Needs two pipelines: the new ids have to be back at the client before they can be
            // written into the insert. The list reads travel with the first one and cost no extra
            // trip.
            floor[actions[3]].push_back(Run(control, [&] {
                const auto drawn = Pipeline(pg, {"SELECT PrKlProduktClass FROM ProduktKlassen WHERE PrKlCompId = 1",
                                                 "SELECT CBItItemId FROM CB_Items WHERE CBItTabellenName = 'SpareParts'",
                                                 "SELECT nextval(pg_get_serial_sequence('app7316position', "
                                                 "'posrecordid')) FROM generate_series(1, 10)"})[2];
                std::string insert = "INSERT INTO App7316Position (PosRecordId, PosCompanyId, PosOrderId, PosKey, "
                                     "PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, "
                                     "PosProductClass, PosDescription) VALUES ";
                // Joins all drawn ids into one statement with ten value groups; the first opens
                // with "(", the others with ", (".
                for (size_t i = 0; i < drawn.size(); ++i)
                    insert += (i ? ", (" : "(") + drawn[i] + ", " + key + ", 'Neu" + Num(int(i)) +
                              "', 'EigenerKey', 10, '', 3.25, 2, 'Stück', 1, 'neu')";
                Pipeline(pg, {"BEGIN", bump(1), insert, notify(2), "COMMIT"});
            }));
            // Expects version 2, which the insert before it left behind, so these actions cannot
            // be reordered on their own.
            floor[actions[4]].push_back(Run(control, [&] {
                Pipeline(pg, {"BEGIN", bump(2),
                              "DELETE FROM App7316Position WHERE PosRecordId = " + ids[3] +
                                  " AND PosCompanyId = 1 AND PosOrderId = " + o,
                              notify(3), "COMMIT"});
            }));
            floor[actions[5]].push_back(Run(control, [&] {
                Pipeline(pg, {"BEGIN", bump(3), "DELETE FROM App7316Position WHERE PosCompanyId = 1 AND PosOrderId = " + o,
                              notify(4), "COMMIT"});
            }));
            floor[actions[6]].push_back(Run(control, [&] {
                Pipeline(pg, {"SELECT PosDescription, PosUnit, PosUnitPrice, PosTypeId, PosProductClass FROM "
                              "App7316Position WHERE PosCompanyId = 1 AND PosRecordId = (SELECT MAX(PosRecordId) FROM "
                              "App7316Position WHERE PosCompanyId = 1 AND PosPartNumber = 'T-7')"});
            }));
            PQfinish(pg);
        }
        // The proxy keeps a delay until told otherwise, so it is set back for whoever uses it
        // next.
        control.ask(QStringLiteral("delay 0"));
        // Dropped by the admin connection, after both halves have closed theirs; FORCE ends a
        // session that might still linger.
        Exec(admin, QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(dbName));

        std::printf("| action | round trips ours | floor |");
        // One column for each delay, so this heading, the rule under it and the cells below must
        // run over the same list.
        for (int d : delays) std::printf(" wall ms at %d ms (ours / floor) |", d);
        std::printf("\n|---|---:|---:|");
        for (size_t i = 0; i < delays.size(); ++i) std::printf("---:|");
        std::printf("\n");
        for (const std::string& a : actions) {
            // The trips come from the first delay alone, as one column serves all delays; the
            // times are printed for each.
            std::printf("| %s | %d | %d |", a.c_str(), ours[a][0].trips, floor[a][0].trips);
            // The factor is the component's time over the floor's: 6.0 against 2.0 prints 3.00x,
            // so above 1 the component is slower. A floor time of 0 prints 0.00 and avoids the
            // division.
            for (size_t i = 0; i < delays.size(); ++i)
                std::printf(" %.1f / %.1f (%.2fx) |", ours[a][i].ms, floor[a][i].ms,
                            floor[a][i].ms > 0 ? ours[a][i].ms / floor[a][i].ms : 0.0);
            std::printf("\n");
        }
    } catch (const Error& e) {
        std::fprintf(stderr, "bench_roundtrips: %s\n", e.Description().toUtf8().constData());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_roundtrips: %s\n", e.what());
        return 1;
    }
    return 0;
}
