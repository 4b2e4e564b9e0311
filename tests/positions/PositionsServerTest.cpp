// PostgreSQL only: a session lost in the middle of a save, a server that takes no writes, and the
// ODBC route (psqlODBC).
#include "PositionsFixture.h"

#include "common/Error.h"
#include "components/db/QtDb.h"
#include "components/positions/PositionRows.h"
#include <QScopeGuard>
#include <QSqlError>

namespace app::test {
namespace {

// Comparisons use ==, so the doubles must come back unchanged; 0.25 and 100 have exact binary
// forms and cannot lose digits on the way.
const PosValues kScrew{"EigenerKey", 10, "S-8", 0.25, 100, "Stk", 1, "Schraube M8"};
// Quotes, a semicolon and a comment marker would end or break a statement if the text were spliced
// into SQL. -19.99 has no exact binary form, so equality holds only if the same double returns.
const PosValues kHostile{"EigenerKey", 11, "O'Brien; \"Ä\"", -19.99, 123456789.125, "m²", 2,
                         "x'); DELETE FROM App7316Position; -- Größe ß 1e-7"};

// Reads the values held in memory, in the set's order, so a comparison also fails when positions
// have swapped places.
std::vector<PosValues> ValuesOfSet(AdditionalPositions& set) {
    std::vector<PosValues> out;
    for (const PositionPtr& p : set.Positions().Items()) out.push_back(ValuesOf(*p));
    return out;
}

TEST_F(PgPositionsTest, SessionLostDuringSaveRaisesAndKeepsEverything) {
    // The function ends the very session that runs the insert, so the connection drops inside the
    // save and not between two calls.
    db_->exec(QStringLiteral(
        "CREATE FUNCTION end_own_session() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.PosDescription = 'KILL' THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
        "RETURN NEW; END $$"));
    // BEFORE INSERT leaves updates alone, and the setup row below passes because its description
    // is not KILL.
    db_->exec(QStringLiteral("CREATE TRIGGER end_own_session BEFORE INSERT ON App7316Position "
                             "FOR EACH ROW EXECUTE FUNCTION end_own_session()"));
    const int32_t stored = insertRow(kOrder, "Pos1", kScrew);
    auto set = loaded();
    // Changes 100 to 9 so that the save has an update to lose as well as inserts.
    set->Positions().Items()[0]->SetQuantity(9);
    for (int i = 1; i <= 5; ++i) {
        const PositionPtr p = set->Positions().Add(QStringLiteral("Pos%1").arg(i + 1));
        Assign(*p, kHostile);
        // Must follow Assign, which sets the description too. With Pos1 stored, the third new
        // position has key Pos4 and index 3.
        if (i == 3) p->SetDescription("KILL");
    }
    // Both copies are taken after the edits and before the save: the set already holds quantity 9
    // while the stored row still has 100.
    const std::vector<PosValues> valuesBefore = ValuesOfSet(*set);
    const QStringList before = snapshot();

    try {
        set->SavePositions();
        ADD_FAILURE() << "the save reported success";
    } catch (const Error& e) {
        EXPECT_TRUE(e.Description().contains("gespeichert")) << e.Description().toStdString();
        EXPECT_TRUE(e.Description().contains("Datenbankfehler")) << e.Description().toStdString();
    }
    // PostgreSQL rolls back the open transaction of a session that ends. The snapshot covers both
    // component tables, so a leftover version row would show up as well as a leftover position.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(ValuesOfSet(*set), valuesBefore);
    EXPECT_EQ(set->Positions().Items()[0]->RecordId(), stored);
    // New positions count down from -1, so index 3, the third new one, is still -3. A real id here
    // would make the set treat an unstored position as stored.
    EXPECT_EQ(set->Positions().Items()[3]->RecordId(), -3);
    EXPECT_TRUE(set->HasUnsavedChanges());
    // The connection is gone for good: further work raises errors, it never claims success.
    EXPECT_THROW(set->DeleteAllPositions(), Error);
    EXPECT_EQ(snapshot(), before);
}

// One QODBC connection of a test, removed after the component sets that use it are gone.
class OdbcLink {
public:
    // Holds one connection at a time, since name_ is all that close() has to find it. The name is
    // stored before opening, so close() also removes the registration when the open fails and
    // throws.
    QSqlDatabase open(const QString& connectString) {
        name_ = UniqueConnectionName(QStringLiteral("positions_odbc"));
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name_);
        d.setDatabaseName(connectString);
        if (!d.open()) throw std::runtime_error(("ODBC: " + d.lastError().text()).toStdString());
        return d;
    }
    // The inner block destroys the local handle before removeDatabase, because Qt expects no
    // handle to be left in use by then. Passing false keeps Qt from reopening a connection just to
    // close it. A second call finds the name empty and does nothing.
    void close() {
        if (name_.isEmpty()) return;
        { QSqlDatabase d = QSqlDatabase::database(name_, false); d.close(); }
        QSqlDatabase::removeDatabase(name_);
        name_.clear();
    }

private:
    QString name_;
};

// Only the component under test goes through ODBC; the database is set up by the inherited SetUp,
// and loaded() reads through QPSQL, which gives an independent check.
class OdbcPositionsTest : public PgPositionsTest {
protected:
    // The order matters: the sets use the connection, and the connection uses the database that
    // the base class closes last.
    void TearDown() override {
        sets_.clear();
        link_.close();
        PgPositionsTest::TearDown();
    }
    QSqlDatabase odbc() { return link_.open(OdbcConnectStringFor(*db_)); }
    OdbcLink link_;
};

TEST_F(OdbcPositionsTest, SaveRoundTripAndRollbackOfAFailedSave) {
    const int32_t stored = insertRow(kOrder, "Pos1", kScrew);
    auto set = on(odbc());
    ASSERT_EQ(set->LoadPositions(), 0);
    ASSERT_EQ(ValuesOfSet(*set), std::vector<PosValues>{kScrew});
    // Keys run from Pos2 to Pos4 because Pos1 is the stored row.
    for (int i = 0; i < 3; ++i) Assign(*set->Positions().Add(QStringLiteral("Pos%1").arg(i + 2)), kHostile);
    ASSERT_EQ(set->ValidatePositions(), 0);
    ASSERT_EQ(set->SavePositions(), 0);
    EXPECT_EQ(ValuesOfSet(*loaded()), ValuesOfSet(*set)) << "read back through QPSQL";
    for (const PositionPtr& p : set->Positions().Items()) EXPECT_GT(p->RecordId(), 0);

    // psqlODBC rolls back only a failed statement; the update before it must not be committed.
    forbidDescription("BOOM");
    // The set holds four positions by now, so this changes a stored one and the next line appends
    // the refused one at index 4.
    set->Positions().Items()[0]->SetQuantity(77);
    set->Positions().Add("Pos9")->SetDescription("BOOM");
    const QStringList before = snapshot();
    EXPECT_THROW(set->SavePositions(), Error);
    EXPECT_EQ(snapshot(), before);
    // The first three new positions used up -1 to -3, and the counter does not start again after a
    // successful save.
    EXPECT_EQ(set->Positions().Items()[4]->RecordId(), -4);

    set->Positions().Items()[4]->SetDescription("Scheibe");
    ASSERT_EQ(set->SavePositions(), 0) << "the rolled-back version is no conflict";
    EXPECT_EQ(storedValues()[0].quantity, 77);
    // One row from the setup, three from the first save and one from the mended save make five.
    EXPECT_EQ(storedValues().size(), 5u);
    ASSERT_EQ(set->DeletePosition(stored), 0);
    EXPECT_EQ(storedValues().size(), 4u);
}

// A standby (here: every new session of the database read-only) refuses the save with 25006: the
// clerk reads our German sentence and the code, not the server's English, keeps the positions, and
// the save after the primary is back stores them. Each route to the server.
TEST_F(PgPositionsTest, AReadOnlyServerRefusesTheSaveInGermanOnly) {
    const QString database = db_->scalar(QStringLiteral("SELECT current_database()")).toString();
    // The setting is the reverse of the argument: writable(true) turns read-only off. It applies
    // to sessions started afterwards, so the fixture's session, opened earlier, can still issue
    // the ALTER that lifts it.
    const auto writable = [&](bool on) {
        db_->exec(QStringLiteral("ALTER DATABASE \"%1\" SET default_transaction_read_only = %2")
                      .arg(database, on ? QStringLiteral("off") : QStringLiteral("on")));
    };
    // A failed ASSERT leaves the test at once, so the guard restores both the database default and
    // the route, which is not tied to any one component.
    const auto restore = qScopeGuard([&] {
        writable(true);
        SetPositionRouteForTests(QString());
    });
    struct Route {
        const char* name;
        QString rows;   // the rows' route on QPSQL; empty: psqlODBC
    };
    std::vector<Route> routes = {{"QPSQL, Qt SQL", QStringLiteral("qt")}, {"psqlODBC", QString()}};
#if APP7316_NATIVE_DB
    routes.push_back({"QPSQL, libpq", QStringLiteral("pg")});
#endif
    // At most three routes run, on orders 815, 816 and 817, which are the seeded orders of this
    // company.
    int order = 815;
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        // Must come before the connection is opened, since an existing session would stay
        // writable.
        writable(false);
        SetPositionRouteForTests(r.rows);
        // A clerk's connection, which is opened again after the refusal.
        const auto c = QtConnectionFactory().Open(r.rows.isEmpty() ? OdbcConnectStringFor(*db_) : db_->connectString());
        AdditionalPositionsPtr set = on(c->Database(), kCompany, order);
        ASSERT_EQ(set->LoadPositions(), 0) << "reading is what a standby does";
        Assign(*set->Positions().Add(QStringLiteral("Neu")), kScrew);
        const QStringList before = snapshot();
        QString text;
        try {
            const int32_t code = set->SavePositions();
            // The refusal may arrive as a return code or as an exception; both end up in text, so
            // the same checks serve each route.
            if (code == 0) ADD_FAILURE() << "stored on a read-only server";
            text = set->ErrorText(code);
        } catch (const Error& e) {
            text = e.Description();
        }
        EXPECT_TRUE(text.contains(u"nimmt gerade keine Änderungen an"_qs)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(u" (Code 25006)"_qs)) << text.toStdString();
        for (const char* english : {"read-only", "cannot execute", "transaction", "Datenbankfehler"})
            EXPECT_FALSE(text.contains(QLatin1String(english), Qt::CaseInsensitive)) << english << ": " << text.toStdString();
        EXPECT_EQ(snapshot(), before);
        ASSERT_TRUE(set->HasUnsavedChanges());
        writable(true);
        // The refused session keeps its read-only default, so this save can succeed only on a
        // session started after the switch back.
        EXPECT_EQ(set->SavePositions(), 0) << "the next save, on a new connection, stores";
        EXPECT_EQ(storedValues(order).size(), 1u);
        ++order;   // each route an order of its own
        sets_.clear();   // before its connection goes
        c->Close();
    }
}

// SQLite behind an ODBC driver: new record ids come from the connection itself, not from QODBC.
class SqliteOdbcPositionsTest : public PositionsBase, public ::testing::Test {
protected:
    void SetUp() override { open(Dbms::SQLite); }
    // Sets go first, then the ODBC link, then the SQLite database beneath them.
    void TearDown() override {
        sets_.clear();
        link_.close();
        close();
    }
    QSqlDatabase odbc() { return link_.open(OdbcSqliteConnectStringFor(*db_)); }
    OdbcLink link_;
};

TEST_F(SqliteOdbcPositionsTest, SaveRoundTripGivesRealRecordIdsAndRollsBackAFailedSave) {
    insertRow(kOrder, "Pos1", kScrew);
    auto set = on(odbc());
    ASSERT_EQ(set->LoadPositions(), 0);
    for (int i = 0; i < 3; ++i) Assign(*set->Positions().Add(QStringLiteral("Pos%1").arg(i + 2)), kHostile);
    ASSERT_EQ(set->SavePositions(), 0);
    std::vector<int32_t> ids;
    for (const PositionPtr& p : set->Positions().Items()) ids.push_back(p->RecordId());
    // Sorted with no equal neighbours means strictly ascending, so a positive first id proves that
    // they all are: 1, 2, 2 would fail on the repeated 2.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()) && std::adjacent_find(ids.begin(), ids.end()) == ids.end() &&
                ids.front() > 0);
    EXPECT_EQ(ValuesOfSet(*loaded()), ValuesOfSet(*set)) << "read back through QSQLITE";

    forbidDescription("BOOM");
    set->Positions().Items()[0]->SetQuantity(77);
    set->Positions().Add("Pos9")->SetDescription("BOOM");
    const QStringList before = snapshot();
    EXPECT_THROW(set->SavePositions(), Error);
    // The changed quantity of the stored position must vanish together with the refused insert.
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace app::test
