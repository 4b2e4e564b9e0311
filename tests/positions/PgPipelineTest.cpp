// The store's reads and writes as one libpq pipeline against the same work through Qt SQL: the
// same rows, numbers to the bit, ids and version; conflicts and failures as their kind and
// SQLSTATE; after each, the connection idle, out of pipeline mode and with nothing prepared.
#include "PositionsFixture.h"

#include "components/db/NativeHandle.h"
#include "components/positions/NativeWrites.h"
#include "components/positions/PgPipeline.h"
#include "components/positions/PositionStore.h"
#include <QSqlError>
#include <QSqlQuery>
#include <cfloat>
#include <cmath>
#include <libpq-fe.h>
#include <limits>
#include <poll.h>
#include <string>
#include <thread>

namespace app::test {
namespace {

using Kind = PgFailure::Kind;

// Key, numbers and description vary from case to case and the rest is fixed. The part number
// follows the key, so Data("A", ...) has "T-A".
PositionData Data(const QString& key, double price, double quantity, const QString& description) {
    PositionData d;
    d.key = key;
    d.keyKind = QStringLiteral("EigenerKey");
    d.typeId = 10;
    d.partNumber = QStringLiteral("T-") + key;
    d.unitPrice = price;
    d.quantity = quantity;
    d.unit = QStringLiteral("Stück");
    d.productClass = 2;
    d.description = description;
    return d;
}

// A stored row of other software: the columns are NOT NULL.
const PosValues kPlain{QStringLiteral(""), 10, QStringLiteral(""), 0, 0, QStringLiteral(""), 1, QStringLiteral("")};

// The pipeline runs on the very connection that rows(), version() and Qt SQL use, so each pipeline
// call has to leave it idle and out of pipeline mode before the next helper can read anything.
class PgPipelineTest : public PgPositionsTest {
protected:
    // The switch for native writes is not part of the fixture and would outlast a test that turned
    // it off, so it goes back to true after each one.
    void TearDown() override {
        SetNativeWritesForTests(true);
        PgPositionsTest::TearDown();
    }
    // Asked anew at each use. The handle belongs to the Qt connection, so no test may call
    // PQfinish on it.
    PGconn* pg() { return PgConnOf(db_->db()); }
    // A fresh pipeline object per call, on the same session. By default the server's statement
    // bound (15000 ms) lies below the client's wait for an answer (20000 ms), so a slow statement
    // is ended by the server and the connection survives. The tests turn one of the two down to
    // choose which bound strikes first.
    PgPipeline pipeline(int statementMs = 15000, int noAnswerMs = 20000) {
        return PgPipeline(pg(), PgBounds{statementMs, noAnswerMs, {}});
    }
    // Each row of the order with its numbers as PostgreSQL prints them (the shortest exact text:
    // equal texts, equal bits, -0 included).
    QStringList rows(int32_t order, bool withIds = false) const {
        QSqlQuery q(db_->db());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, "
                                          "PosUnitPrice::text, PosQuantity::text, PosUnit, PosProductClass, "
                                          "PosDescription FROM App7316Position WHERE PosCompanyId = 12 AND "
                                          "PosOrderId = %1 ORDER BY PosRecordId")
                                .arg(order)))
            << q.lastError().text().toStdString();
        QStringList out;
        while (q.next()) {
            QStringList f;
            // Column 0 is the record id. Two orders never share ids, so comparing them starts at
            // column 1; comparing an order with its own earlier state takes the ids in as well.
            // The sort by id holds either way.
            for (int c = withIds ? 0 : 1; c < 10; ++c) f << q.value(c).toString();
            out << f.join(u'|');
        }
        return out;
    }
    // An order without a version row gives an empty string.
    QString version(int32_t order) const {
        return db_->scalar(QStringLiteral("SELECT PvVersion FROM App7316PositionVersion WHERE PvCompanyId = 12 AND "
                                          "PvOrderId = %1")
                               .arg(order))
            .toString();
    }
    // Idle, out of pipeline mode, blocking, nothing prepared, and a statement runs.
    void expectUsable() {
        // An ASSERT leaves only this helper, not the calling test; the checks below would say
        // nothing on a dead connection.
        ASSERT_EQ(PQstatus(pg()), CONNECTION_OK);
        EXPECT_EQ(PQtransactionStatus(pg()), PQTRANS_IDLE);
        EXPECT_EQ(PQpipelineStatus(pg()), PQ_PIPELINE_OFF);
        EXPECT_EQ(PQisnonblocking(pg()), 0);
        EXPECT_EQ(db_->scalar(QStringLiteral("SELECT count(*) FROM pg_prepared_statements")).toInt(), 0);
    }
    // Ids are drawn before the save and handed to it, so the caller knows which id belongs to
    // which new position. They arrive as 64-bit values and are narrowed to the 32 bits of the
    // record ids.
    std::vector<int32_t> drawn(size_t n) {
        std::vector<qint64> ids;
        const std::optional<PgFailure> f = pipeline().drawIds(n, ids);
        // The message is evaluated only when the expectation fails, which is when f holds a
        // failure, so the empty optional is not dereferenced.
        EXPECT_FALSE(f) << f->sqlstate.toStdString() << ' ' << f->message.toStdString();
        return {ids.begin(), ids.end()};
    }
};

// The values a save must carry unchanged: 17 significant digits, the ends of double, -0, a
// subnormal, texts beyond Latin-1.
const std::vector<PositionData> kHostile = {
    Data(QStringLiteral("A"), 0.1 + 0.2, 1.0 / 3, QStringLiteral("Schraube ÄÖÜß")),
    Data(QStringLiteral("B"), DBL_MAX, -DBL_MIN, QStringLiteral("Ω und 😀")),
    Data(QStringLiteral("C"), 4.9e-324, -0.0, QStringLiteral("")),
    Data(QStringLiteral("D"), 123456789.12345678, 1e-17, QStringLiteral("x'); DROP TABLE x; --")),
};

TEST_F(PgPipelineTest, SaveRemoveAndRemoveAllStoreWhatQtSqlStores) {
    // The same start on two orders: 815 written through Qt SQL, 816 through the pipeline.
    for (int32_t order : {815, 816}) {
        insertRow(order, QStringLiteral("K1"), PosValues{QStringLiteral(""), 10, QStringLiteral("P1"), 1.5, 2, QStringLiteral("m"), 1, QStringLiteral("eins")});
        insertRow(order, QStringLiteral("K2"), PosValues{QStringLiteral(""), 10, QStringLiteral("P2"), 2.5, 3, QStringLiteral("kg"), 1, QStringLiteral("zwei")});
        insertRow(order, QStringLiteral("K3"), PosValues{QStringLiteral(""), 10, QStringLiteral("P3"), 3.5, 4, QStringLiteral("l"), 1, QStringLiteral("drei")});
    }
    // Without this the store could take the native path too, and the pipeline would be compared
    // with itself.
    SetNativeWritesForTests(false);
    PositionStore store(db_->db().connectionName(), Dbms::PostgreSQL);
    const auto ids = [&](int32_t order) {
        std::vector<int32_t> out;
        QSqlQuery q(db_->db());
        q.exec(QStringLiteral("SELECT PosRecordId FROM App7316Position WHERE PosOrderId = %1 ORDER BY 1").arg(order));
        while (q.next()) out.push_back(q.value(0).toInt());
        return out;
    };
    // Sorted by id, so index 0 is K1, 1 is K2 and 2 is K3 in both orders.
    const std::vector<int32_t> qtIds = ids(815), ourIds = ids(816);
    // Changes of a few columns each, as the set hands them over.
    const PositionData edit = Data(QStringLiteral("K1"), -0.0, 1e300, QStringLiteral("geändert"));
    // Pairs of row index and column mask, all drawing on the one `edit`. K1 gets price -0.0 and
    // the new description but keeps quantity 2, K2 gets every column of the mask All, and K3 gets
    // only quantity 1e300. A writer that ignored the mask would change K1's quantity or K3's
    // price.
    const std::vector<std::pair<int, uint32_t>> edits = {
        {0, PosColumn::UnitPrice | PosColumn::Description}, {1, PosColumn::All}, {2, PosColumn::Quantity}};
    std::vector<const PositionData*> news;
    for (const PositionData& d : kHostile) news.push_back(&d);

    // Same edits, different ids: each order needs its own row ids. The entries point to `edit`,
    // which has to outlive the save.
    const auto changedOf = [&](const std::vector<int32_t>& rowIds) {
        std::vector<PositionStore::Changed> c;
        for (const auto& [row, columns] : edits) c.push_back({rowIds[size_t(row)], &edit, columns});
        return c;
    };
    std::vector<int32_t> qtNew;
    const QString what = QStringLiteral("Test:");
    // nullopt says that no version was stored at load. The first write then makes version 1, and
    // the calls below pass 1 and 2 and get 2 and 3.
    EXPECT_EQ(store.save({12, 815}, std::nullopt, changedOf(qtIds), news, qtNew, what), 1);
    const std::vector<int32_t> ourNew = drawn(news.size());
    EXPECT_EQ(pipeline().save({12, 816}, std::nullopt, changedOf(ourIds), news, ourNew).status, PgWriteStatus::Done);
    expectUsable();
    // Without ids, since the two orders drew different ones.
    EXPECT_EQ(rows(816), rows(815));
    EXPECT_EQ(version(816), QStringLiteral("1"));
    // Each new position under the id drawn for it, in that order.
    const std::vector<int32_t> stored = ids(816);
    EXPECT_EQ(std::vector<int32_t>(stored.end() - 4, stored.end()), ourNew);

    // Reading back gives the very doubles that went in.
    std::vector<std::pair<int32_t, PositionData>> read;
    // The row callback gets each position as an rvalue and may move from it.
    const PgOrderRead r = pipeline().readOrder({12, 816}, [&](int32_t id, PositionData&& d) { read.emplace_back(id, d); });
    ASSERT_FALSE(r.failure);
    EXPECT_TRUE(r.exists);
    EXPECT_EQ(r.version, 1);
    // Three rows from the start and the four of kHostile.
    ASSERT_EQ(read.size(), 7u);
    for (size_t i = 0; i < kHostile.size(); ++i) {
        // Rows come in id order, so the new ones begin behind K1 to K3 at index 3.
        const PositionData& d = read[3 + i].second;
        // The sign is checked by itself because -0.0 == 0.0 holds for doubles. For "C" the
        // quantity -0.0 counts as 0, so the expected sign bit is clear; for "B" the quantity
        // -DBL_MIN keeps its sign bit set.
        EXPECT_EQ(std::signbit(d.quantity), std::signbit(kHostile[i].quantity == 0 ? 0.0 : kHostile[i].quantity))
            << "-0 is stored as 0, as through Qt SQL";
        EXPECT_EQ(d.unitPrice, kHostile[i].unitPrice);
        EXPECT_EQ(d.description, kHostile[i].description);
        EXPECT_EQ(read[3 + i].first, ourNew[i]);
    }

    // K2 goes first, so that the removal of all below still finds two rows.
    EXPECT_EQ(store.remove({12, 815}, 1, qtIds[1], what), 2);
    EXPECT_EQ(pipeline().remove({12, 816}, 1, ourIds[1]).status, PgWriteStatus::Done);
    EXPECT_EQ(rows(816), rows(815));
    EXPECT_EQ(store.removeAll({12, 815}, 2, what), 3);
    EXPECT_EQ(pipeline().removeAll({12, 816}, 2).status, PgWriteStatus::Done);
    EXPECT_TRUE(rows(816).isEmpty());
    // The version row outlives the positions: 1 after the save, 2 after the removal, 3 after the
    // removal of all.
    EXPECT_EQ(version(816), QStringLiteral("3"));
    expectUsable();
}

TEST_F(PgPipelineTest, ReadsWhatQtSqlReads) {
    for (const PositionData& d : kHostile)
        insertRow(815, d.key, PosValues{d.keyKind, d.typeId, d.partNumber, d.unitPrice, d.quantity, d.unit, d.productClass, d.description});
    // Above 2147483647, so a version read as a 32-bit number on either path would not come back
    // the same.
    db_->exec(QStringLiteral("INSERT INTO App7316PositionVersion VALUES (12, 815, 9000000000)"));
    PositionStore store(db_->db().connectionName(), Dbms::PostgreSQL);
    // Makes the store read through Qt SQL, the reference for the pipeline's result.
    store.nativeReads = false;
    std::vector<std::pair<int32_t, PositionData>> viaQt, ours;
    store.readRows({12, 815}, QString(), [&](int32_t id, PositionData&& d) { viaQt.emplace_back(id, d); });
    const PgOrderRead r = pipeline().readOrder({12, 815}, [&](int32_t id, PositionData&& d) { ours.emplace_back(id, d); });
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.version, store.readVersion({12, 815}, QString()));
    ASSERT_EQ(ours.size(), viaQt.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].first, viaQt[i].first);
        // The result is a mask of the columns that differ, so 0 means equal. The key is compared
        // separately below.
        EXPECT_EQ(ChangedColumns(ours[i].second, viaQt[i].second), 0u) << i;
        EXPECT_EQ(ours[i].second.key, viaQt[i].second.key);
    }
    // An order not listed: no rows, no version; one without a version row: none.
    const PgOrderRead missing = pipeline().readOrder({12, 4711}, [](int32_t, PositionData&&) { ADD_FAILURE(); });
    EXPECT_FALSE(missing.exists);
    // This order has no positions here, so the empty row callback has nothing to receive.
    EXPECT_FALSE(pipeline().readOrder({12, 816}, {}).version);
    PositionCatalog c;
    ASSERT_FALSE(pipeline().readCatalog(12, c));
    const PositionCatalog qt = store.readCatalog(12);
    EXPECT_EQ(c.classes, qt.classes);
    EXPECT_EQ(c.types, qt.types);
    expectUsable();
}

TEST_F(PgPipelineTest, StaleVersionsAndMissingRowsAreConflictsThatStoreNothing) {
    const int32_t id = insertRow(815, QStringLiteral("K1"), kPlain);
    db_->exec(QStringLiteral("INSERT INTO App7316PositionVersion VALUES (12, 815, 5)"));
    const PositionData d = Data(QStringLiteral("N"), 1, 1, QStringLiteral("neu"));
    // One id serves all cases, because a conflict must not store its row. Had one of them stored
    // it, the last save of this test would meet the unique index.
    const std::vector<int32_t> one = drawn(1);
    struct Case {
        const char* name;
        std::function<PgWriteResult(PgPipeline&)> write;
    };
    // The stored version is 5. The first two cases and the last fail on the version they bring.
    // The third brings the right version and fails on the missing row, so the version step has to
    // be undone too. In the fourth, order 816 has no version, which nullopt matches, and it is the
    // row belonging to 815 that makes the conflict.
    const std::vector<Case> cases = {
        {"older version", [&](PgPipeline& p) { return p.save({12, 815}, 4, {}, {&d}, one); }},
        {"no version at load, one stored since", [&](PgPipeline& p) { return p.save({12, 815}, std::nullopt, {}, {&d}, one); }},
        {"changed row deleted by another", [&](PgPipeline& p) { return p.save({12, 815}, 5, {{id + 1000, &d, PosColumn::All}}, {}, {}); }},
        {"row of another order", [&](PgPipeline& p) { return p.remove({12, 816}, std::nullopt, id); }},
        {"delete of all, older version", [&](PgPipeline& p) { return p.removeAll({12, 815}, 3); }},
    };
    // With ids, so that a row deleted and written again under a new id would show.
    const QStringList before = rows(815, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PgPipeline p = pipeline();
        const PgWriteResult r = c.write(p);
        EXPECT_EQ(r.status, PgWriteStatus::Conflict);
        // A conflict is an outcome of its own and carries no failure, as no statement went wrong.
        EXPECT_FALSE(r.failure);
        EXPECT_EQ(rows(815, true), before);
        EXPECT_EQ(version(815), QStringLiteral("5"));
        expectUsable();
    }
    // The right version at last: 5 is accepted and becomes 6.
    EXPECT_EQ(pipeline().save({12, 815}, 5, {}, {&d}, one).status, PgWriteStatus::Done) << "usable after them";
    EXPECT_EQ(version(815), QStringLiteral("6"));
}

TEST_F(PgPipelineTest, FailuresGiveTheirKindAndSqlstateAndLeaveNothingBehind) {
    const int32_t taken = insertRow(815, QStringLiteral("K1"), kPlain);
    const PositionData d = Data(QStringLiteral("N"), 1, 1, QStringLiteral("neu"));
    const QStringList before = rows(815, true);

    // An id another row has: the unique index refuses the insert, and the version stays.
    PgWriteResult r = pipeline().save({12, 815}, std::nullopt, {}, {&d}, {taken});
    // ASSERT, because the next lines dereference r.failure.
    ASSERT_EQ(r.status, PgWriteStatus::Failed);
    EXPECT_EQ(r.failure->kind, Kind::Refused);
    // SQLSTATE 23505 is PostgreSQL's unique violation.
    EXPECT_EQ(r.failure->sqlstate, QStringLiteral("23505"));
    EXPECT_FALSE(r.failure->message.contains(u"neu")) << "no row's values: " << r.failure->message.toStdString();
    EXPECT_EQ(rows(815, true), before);
    EXPECT_TRUE(version(815).isEmpty());
    expectUsable();

    // Another clerk holds the version row: the transaction's own statement bound ends the wait.
    QSqlDatabase other = db_->openAnother();
    QSqlQuery lock(other);
    ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN")));
    // Not committed: an insert of the same company and order has to wait until this transaction
    // ends, one way or the other.
    ASSERT_TRUE(lock.exec(QStringLiteral("INSERT INTO App7316PositionVersion VALUES (12, 815, 1)")));
    // 200 ms on the server against 20000 ms on the client: the server cancels the statement and
    // still answers (57014, query canceled), so the connection stays usable.
    r = pipeline(200).save({12, 815}, std::nullopt, {}, {&d}, drawn(1));
    ASSERT_EQ(r.status, PgWriteStatus::Failed);
    EXPECT_EQ(r.failure->kind, Kind::NoAnswer);
    EXPECT_EQ(r.failure->sqlstate, QStringLiteral("57014"));
    // Frees the version row and takes the uncommitted insert back, so the count at the end of this
    // test can be 0.
    ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
    EXPECT_EQ(rows(815, true), before);
    expectUsable();
    EXPECT_EQ(db_->scalar(QStringLiteral("SHOW statement_timeout")).toString(),
              db_->scalar(QStringLiteral("SELECT reset_val FROM pg_settings WHERE name = 'statement_timeout'")).toString())
        << "the bound ended with its transaction";

    // The session ended by the server: Broken, and nothing stored.
    const int pid = PQbackendPID(pg());
    QSqlQuery kill(other);
    // With a timeout the function waits up to 10000 ms until the backend is gone, so the save
    // below surely meets an ended session.
    ASSERT_TRUE(kill.exec(QStringLiteral("SELECT pg_terminate_backend(%1, 10000)").arg(pid)));
    r = pipeline().save({12, 815}, std::nullopt, {}, {&d}, {taken + 1000});
    // The server's own word that it ended the session before it ran anything: nothing stored.
    EXPECT_EQ(r.status, PgWriteStatus::Failed);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind, Kind::Broken);
    EXPECT_EQ(r.failure->sqlstate, QStringLiteral("57P01"));
    // The PGconn still exists after its session ended, so its local state can be asked. Anything
    // in the database has to be read through `other`.
    EXPECT_EQ(PQpipelineStatus(pg()), PQ_PIPELINE_OFF);
    EXPECT_EQ(PQisnonblocking(pg()), 0);
    QSqlQuery check(other);
    ASSERT_TRUE(check.exec(QStringLiteral("SELECT count(*) FROM App7316PositionVersion")) && check.next());
    EXPECT_EQ(check.value(0).toInt(), 0);
}

// The component on a QPSQL connection goes through the pipeline (its writes announce themselves
// on the channel, which the Qt SQL path does not) and leaves nothing prepared in its session.
TEST_F(PgPipelineTest, TheComponentOnQpsqlWritesThroughThePipelineAndPreparesNothing) {
    // A second connection to the same database, built from the parameters of the open one. The
    // temporary string lives until PQconnectdb returns, so its c_str() stays valid for the call.
    PGconn* listener = PQconnectdb([&] {
        std::string c;
        PQconninfoOption* options = PQconninfo(pg());
        // The array ends with an entry whose keyword is null; the pointer itself is null if libpq
        // ran out of memory.
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (o->val && *o->val) c += std::string(o->keyword) + "='" + o->val + "' ";
        PQconninfoFree(options);
        return c;
    }().c_str());
    ASSERT_EQ(PQstatus(listener), CONNECTION_OK);
    // Has to come before the first save: PostgreSQL does not deliver notifications sent before the
    // LISTEN.
    PQclear(PQexec(listener, "LISTEN app7316_auftrag"));
    // Returns one payload per call and leaves further ones queued in libpq. The queue is asked
    // before the poll, because a notification already read from the socket would not make it
    // readable again. The poll has no time limit.
    const auto next = [&] {
        for (;;) {
            PQconsumeInput(listener);
            if (PGnotify* n = PQnotifies(listener)) {
                const std::string payload = n->extra;
                PQfreemem(n);
                return payload;
            }
            pollfd p{PQsocket(listener), POLLIN, 0};
            ::poll(&p, 1, -1);
        }
    };
    QSqlDatabase conn = db_->openAnother();
    AdditionalPositionsPtr set = on(conn);
    ASSERT_EQ(set->LoadPositions(), 0);
    const PosValues valid{QStringLiteral("EigenerKey"), 10, QStringLiteral("S-8"), 0.25, 100, QStringLiteral("Stk"), 1,
                          QStringLiteral("Schraube M8")};
    for (int i = 0; i < 3; ++i) Assign(*set->Positions().Add(QStringLiteral("P%1").arg(i)), valid);
    ASSERT_EQ(set->ValidatePositions(), 0);
    ASSERT_EQ(set->SavePositions(), 0);
    // Company, order and new version. Three inserted positions make one transaction and so one
    // message; a message per row would turn up in the next call, which expects version 2.
    EXPECT_EQ(next(), "12:815:1");
    set->Positions().Items()[1]->SetQuantity(5);
    ASSERT_EQ(set->SavePositions(), 0);
    EXPECT_EQ(next(), "12:815:2");
    ASSERT_EQ(set->DeletePosition(set->Positions().Items()[0]->RecordId()), 0);
    EXPECT_EQ(next(), "12:815:3");
    EXPECT_EQ(storedValues().size(), 2u);
    ASSERT_EQ(set->DeleteAllPositions(), 0);
    EXPECT_EQ(next(), "12:815:4");
    ASSERT_EQ(set->LoadPositions(), 0);
    EXPECT_EQ(set->Positions().Count(), 0);
    // pg_prepared_statements shows only the asking session's statements, so this has to run on
    // `conn`, the connection the component wrote through.
    QSqlQuery prepared(conn);
    ASSERT_TRUE(prepared.exec(QStringLiteral("SELECT count(*) FROM pg_prepared_statements")) && prepared.next());
    EXPECT_EQ(prepared.value(0).toInt(), 0);
    PQfinish(listener);
}

// The session ended while its pipeline waits on the server, halfway through the write (a lock of
// another clerk holds the version row): nothing stored, Broken with the server's SQLSTATE.
TEST_F(PgPipelineTest, ASessionEndedHalfwayThroughTheWriteStoresNothing) {
    const int32_t id = insertRow(815, QStringLiteral("K1"), kPlain);
    db_->exec(QStringLiteral("INSERT INTO App7316PositionVersion VALUES (12, 815, 1)"));
    QSqlDatabase other = db_->openAnother();
    QSqlQuery lock(other);
    ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN")));
    // The row lock lasts until the ROLLBACK below and holds up the save at its version step.
    ASSERT_TRUE(lock.exec(QStringLiteral("SELECT 1 FROM App7316PositionVersion FOR UPDATE")));
    const int pid = PQbackendPID(pg());
    // Taken before the thread starts, since one PGconn must not be used from two threads at once
    // and the save is then busy with pg().
    const std::string conninfo = [&] {
        std::string c;
        PQconninfoOption* options = PQconninfo(pg());
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (o->val && *o->val) c += std::string(o->keyword) + "='" + o->val + "' ";
        PQconninfoFree(options);
        return c;
    }();
    // Ends the backend once it waits for the lock (at the version bump, after BEGIN and the bound).
    std::thread ender([&] {
        PGconn* k = PQconnectdb(conninfo.c_str());
        const std::string wait = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                                 " AND wait_event_type = 'Lock'";
        // Each round is a statement of its own and so sees the current activity. Ending the
        // backend earlier would test a session that was dead before the write, which the test
        // above already does.
        for (;;) {
            PGresult* r = PQexec(k, wait.c_str());
            // The value is read only after the status shows that there is a row.
            const bool waiting = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) == "1";
            PQclear(r);
            if (waiting) break;
        }
        PQclear(PQexec(k, ("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 10000)").c_str()));
        PQfinish(k);
    });
    const PositionData d = Data(QStringLiteral("K1"), 9, 9, QStringLiteral("geändert"));
    // Blocks on the lock until the thread ends the session.
    const PgWriteResult r = pipeline().save({12, 815}, 1, {{id, &d, PosColumn::All}}, {}, {});
    // Joined before the first ASSERT: leaving the test with a joinable thread would end the whole
    // program.
    ender.join();
    ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
    // Failed and not CommitUnknown: the session ended while waiting at the version step, so its
    // COMMIT cannot have run.
    EXPECT_EQ(r.status, PgWriteStatus::Failed);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind, Kind::Broken);
    EXPECT_EQ(r.failure->sqlstate, QStringLiteral("57P01"));
    QSqlQuery check(other);
    ASSERT_TRUE(check.exec(QStringLiteral("SELECT PvVersion FROM App7316PositionVersion")) && check.next());
    EXPECT_EQ(check.value(0).toInt(), 1);
    ASSERT_TRUE(check.exec(QStringLiteral("SELECT PosDescription FROM App7316Position WHERE PosRecordId = %1").arg(id)) &&
                check.next());
    EXPECT_EQ(check.value(0).toString(), QStringLiteral(""));
    EXPECT_EQ(PQpipelineStatus(pg()), PQ_PIPELINE_OFF);
}

// The COMMIT goes out and its answer does not come back in time: neither stored nor failed.
TEST_F(PgPipelineTest, ALostCommitAnswerIsTold) {
    db_->exec(QStringLiteral(
        "CREATE FUNCTION slow_commit() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(3); RETURN NULL; END $$ "
        "LANGUAGE plpgsql"));
    // A deferred constraint trigger runs at COMMIT. The insert of the version row returns at once
    // and the 3 seconds fall on the COMMIT alone. It fires on INSERT, so the order must have no
    // version row yet.
    db_->exec(QStringLiteral("CREATE CONSTRAINT TRIGGER slow AFTER INSERT ON App7316PositionVersion DEFERRABLE "
                             "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()"));
    const PositionData d = Data(QStringLiteral("N"), 1, 1, QStringLiteral("neu"));
    // The client gives up after 500 ms, well before the trigger's 3 seconds are over and long
    // before the statement bound of 15000 ms.
    const PgWriteResult r = pipeline(15000, 500).save({12, 815}, std::nullopt, {}, {&d}, drawn(1));
    // The server may still complete the commit after the client has gone, so the test does not
    // check whether the row is there.
    EXPECT_EQ(r.status, PgWriteStatus::CommitUnknown);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind, Kind::NoAnswer);
    EXPECT_EQ(PQstatus(pg()), CONNECTION_BAD) << "given up, so it is opened again before its next use";
    EXPECT_EQ(PQpipelineStatus(pg()), PQ_PIPELINE_OFF);
}

}  // namespace
}  // namespace app::test
