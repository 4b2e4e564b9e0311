// The load of an order's positions on PostgreSQL through the connection's own PGconn gives exactly
// what the Qt SQL route gives: the same rows and values, the same failures (number, kind and
// code), the same reopening after a broken session and the same bounded waits.
#include "common/Error.h"
#include "components/db/QtDb.h"
#include "components/db/Reconnect.h"
#include "components/positions/PositionStore.h"
#include "positions/PositionsFixture.h"

#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace app::test {
namespace {

// Outcome of one load in a form both routes can be compared by: the rows, the error if one was
// thrown, and how often the connection was opened again meanwhile.
struct Loaded {
    QStringList rows;   // every field of each row; doubles by their bits
    // Empty when the load succeeded; the text is then empty too.
    std::optional<int> errorNumber;
    QString errorText;
    int reopened = 0;
    bool operator==(const Loaded& o) const {
        // Of the error text only what KindAndCode extracts is compared, so the routes may word the
        // rest differently.
        return rows == o.rows && errorNumber == o.errorNumber && KindAndCode(errorText) == KindAndCode(o.errorText) &&
               reopened == o.reopened;
    }
};

// GoogleTest finds this through the namespace of Loaded, so a failed comparison prints the rows
// instead of raw bytes.
void PrintTo(const Loaded& l, std::ostream* os) {
    *os << l.rows.join(u"\n  ").toStdString();
    if (l.errorNumber) *os << "\n  error " << *l.errorNumber << ' ' << l.errorText.toStdString();
    *os << "\n  reopened " << l.reopened;
}

// Comparing the bits makes a NaN equal to the same NaN and keeps the sign of zero: 0 gives "0", -0
// gives "8000000000000000".
QString Bits(double d) {
    quint64 b = 0;
    std::memcpy(&b, &d, sizeof b);
    return QString::number(b, 16);
}

Loaded Load(const QtDbConnection& c, bool native, int32_t order = kOrder) {
    PositionStore store(c.ConnectionName(), Dbms::PostgreSQL, native ? u"pg"_qs : u"qt"_qs);
    // If the store took another route than asked for, the comparison would set one route against
    // itself.
    EXPECT_EQ(store.route(), native ? u"pg"_qs : u"qt"_qs);
    Loaded l;
    // The count runs on for the connection name, which both routes share, so only the difference
    // belongs to this load.
    const int before = ReopenCount(c.ConnectionName());
    try {
        store.reading([&] {
            // The body can run again after a reopen; rows from the broken attempt must not stay in
            // front of the repeated ones.
            l.rows.clear();
            store.readRows({kCompany, order}, QStringLiteral("Laden:"), [&](int32_t id, PositionData&& d) {
                // Joined text shows a null string and an empty one alike, so the last field marks
                // a null key or unit.
                l.rows << QStringList{QString::number(id), d.key, d.keyKind, QString::number(d.typeId), d.partNumber,
                                      Bits(d.unitPrice), Bits(d.quantity), d.unit, QString::number(d.productClass),
                                      d.description, d.key.isNull() || d.unit.isNull() ? u"null"_qs : u""_qs}
                              .join(u'|');
            });
        });
    } catch (const Error& e) {
        // Rows delivered before the failure stay in the result, so both routes must also agree on
        // those.
        l.errorNumber = e.Number();
        l.errorText = e.Description();
    }
    l.reopened = ReopenCount(c.ConnectionName()) - before;
    return l;
}

class PgPositionRead : public PositionsBase, public ::testing::Test {
protected:
    void SetUp() override {
        open(Dbms::PostgreSQL);
        QtConnectionFactory f;
        // The statement timeout must be the shorter one: a live server then cancels at 800 ms, and
        // the 1500 ms bound is left for a server that gives no answer.
        f.timeouts.statementMs = 800;
        f.timeouts.noAnswerMs = 1500;
        connection_ = f.Open(db_->connectString());
    }
    void TearDown() override {
        connection_->Close();
        connection_.reset();
        close();
    }
    // Both paths on the same rows; the Qt SQL path must load (or fail) as `fails` says.
    void ExpectSame(bool fails) {
        // Qt SQL runs first as the reference. Checking it against `fails` keeps two loads that
        // both fail unexpectedly from passing as equal.
        const Loaded viaQt = Load(*connection_, false);
        EXPECT_EQ(viaQt.errorNumber.has_value(), fails) << viaQt.errorText.toStdString();
        EXPECT_EQ(Load(*connection_, true), viaQt);
    }
    // Asks the session open at the moment, so the result changes with each reopen; 0 means the
    // query failed.
    int BackendPid() {
        QSqlQuery q(connection_->Database());
        if (!q.exec(u"SELECT pg_backend_pid()"_qs) || !q.next()) return 0;
        return q.value(0).toInt();
    }
    // The session under test, separate from db_, through which the tests change the schema and end
    // this session.
    std::shared_ptr<QtDbConnection> connection_;
};

TEST_F(PgPositionRead, GivesTheValuesOfTheQtSqlPath) {
    // Both characters need a surrogate pair: the description of K2 has 498 + 2 = 500 characters
    // but 502 UTF-16 units.
    const QString nonBmp = u"😀𝄞"_qs;
    for (const QString& sql : {
             u"INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, "
             u"PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription) VALUES "
             u"(12, 815, 'K1', '', 0, '', 0, 0, '', 0, ''), "
             u"(12, 815, 'K2', 'Art', 2147483647, 'Größe ß €', 'NaN', 'Infinity', 'Stk', -2147483648, '"_qs +
                 QString(498, u'x') + nonBmp + u"'), "_qs
                 u"(12, 815, 'K3', 'Art', -1, ' ', '-Infinity', '-0', 'Stk', 1, 'a''b\"c\\d'), "
                 u"(12, 815, 'K4', 'Lohn', 10, 'P', 1e308, 4.9e-324, 'h', 2, 'Zeile\nzwei'), "
                 u"(12, 815, 'K5', 'Lohn', 10, 'P', 0.1, 0.3333333333333333, 'h', 2, '\t'), "
                 u"(12, 816, 'anderer Auftrag', '', 0, '', 0, 0, '', 0, '')"_qs,
         })
        db_->exec(sql);
    SCOPED_TRACE("values");
    ExpectSame(false);
    // K1 to K5; the sixth row belongs to order 816 and must not appear. The count also rules out
    // that two empty results were compared.
    EXPECT_EQ(Load(*connection_, true).rows.size(), 5);
    {
        SCOPED_TRACE("an order without positions");
        const Loaded viaQt = Load(*connection_, false, 817);
        EXPECT_TRUE(viaQt.rows.isEmpty());
        EXPECT_EQ(Load(*connection_, true, 817), viaQt);
    }
    // A DBA's schema: NULLs where ours has none, then other column types.
    db_->exec(u"ALTER TABLE App7316Position ALTER COLUMN PosKey DROP NOT NULL, ALTER COLUMN PosUnit DROP NOT NULL, "
              u"ALTER COLUMN PosTypeId DROP NOT NULL, ALTER COLUMN PosUnitPrice DROP NOT NULL"_qs);
    // The columns not named take their defaults. A route that turns a NULL key or unit into an
    // empty string while the other keeps it null differs in the last field.
    db_->exec(u"INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosUnit, PosTypeId, PosUnitPrice) "
              u"VALUES (12, 815, NULL, NULL, NULL, NULL)"_qs);
    {
        SCOPED_TRACE("NULLs");
        ExpectSame(false);
    }
    // CHAR(20) pads with blanks, so 'Art' is stored with 17 after it; both routes must treat them,
    // and the wider integer and the NUMERIC, the same way.
    db_->exec(u"ALTER TABLE App7316Position ALTER COLUMN PosTypeId TYPE BIGINT, "
              u"ALTER COLUMN PosUnitPrice TYPE NUMERIC, ALTER COLUMN PosKeyKind TYPE CHAR(20)"_qs);
    {
        SCOPED_TRACE("other column types");
        ExpectSame(false);
    }
}

TEST_F(PgPositionRead, FailsAsTheQtSqlPathFails) {
    db_->exec(u"INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey) VALUES (12, 815, 'K1')"_qs);
    {
        SCOPED_TRACE("a missing column");
        db_->exec(u"ALTER TABLE App7316Position RENAME COLUMN PosUnit TO PosUnitOld"_qs);
        ExpectSame(true);
        // The blocks below read the same table and need the column back.
        db_->exec(u"ALTER TABLE App7316Position RENAME COLUMN PosUnitOld TO PosUnit"_qs);
    }
    {
        SCOPED_TRACE("a session ended by the server: opened again, read again");
        const int pid = BackendPid();
        ASSERT_GT(pid, 0);
        db_->exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
        const Loaded viaQt = Load(*connection_, false);
        EXPECT_EQ(viaQt.reopened, 1);
        EXPECT_FALSE(viaQt.errorNumber);
        // The Qt load has opened a new session, so the native route needs that one ended too,
        // under its new pid.
        db_->exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(BackendPid()));
        EXPECT_EQ(Load(*connection_, true), viaQt);
    }
    {
        SCOPED_TRACE("a lock held by another session: the statement timeout ends the wait");
        QSqlDatabase other = db_->openAnother();
        QSqlQuery lock(other);
        ASSERT_TRUE(lock.exec(u"BEGIN"_qs));
        // This mode blocks even a plain SELECT, and the open transaction holds it through both
        // loads.
        ASSERT_TRUE(lock.exec(u"LOCK TABLE App7316Position IN ACCESS EXCLUSIVE MODE"_qs));
        const Loaded viaQt = Load(*connection_, false);
        // 57014 is the server's code for a cancelled query, which shows that the statement timeout
        // ended the wait and not the client's bound.
        EXPECT_TRUE(viaQt.errorText.contains(u"57014")) << viaQt.errorText.toStdString();
        EXPECT_EQ(Load(*connection_, true), viaQt);
        ASSERT_TRUE(lock.exec(u"ROLLBACK"_qs));
    }
}

TEST_F(PgPositionRead, AFrozenBackendEndsTheLoadWithinTheBound) {
    db_->exec(u"INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey) VALUES (12, 815, 'K1')"_qs);
    // Filled by the Qt turn, which comes first, and compared with in the native turn.
    std::optional<Loaded> viaQt;
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "Qt SQL");
        const int pid = BackendPid();
        // A pid of 0 would make kill stop the test's own process group.
        ASSERT_GT(pid, 0);
        // A stopped process cannot run its own statement timeout either, so only the client's
        // bound can end the load. The signal reaches it only if the server runs on this machine.
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        // Nothing that leaves the test early may stand between the stop and SIGCONT, or the
        // backend stays frozen.
        const Loaded l = Load(*connection_, native);
        ::kill(pid, SIGCONT);
        // The bound's own text proves the wait ended at the bound; no duration is asserted.
        EXPECT_TRUE(l.errorText.contains(u"nicht innerhalb von"_qs)) << l.errorText.toStdString();
        if (viaQt) {
            EXPECT_EQ(l, *viaQt);
        } else {
            viaQt = l;
        }
        // The next load opens the connection again and reads.
        const Loaded next = Load(*connection_, native);
        // This also leaves a working session for the next turn to freeze.
        EXPECT_FALSE(next.errorNumber) << next.errorText.toStdString();
        EXPECT_EQ(next.rows.size(), 1);
    }
}

}  // namespace
}  // namespace app::test
