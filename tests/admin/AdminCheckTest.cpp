// app7316-admin check on real databases that the program cannot use: a login without one of its
// rights, tables and views with wrong columns, a SQLite file its user may not write. Each must end
// with exit 1 and one German line naming the problem and the statement that fixes it; where that is
// a statement, running it must make the check pass.
#include "AdminRun.h"
#include "support/TestDb.h"
#include "tools/schema/Schema.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <vector>

namespace app::test {
namespace {

// Runs the check against a stored connection. A test first calls store(), then check(), and hands
// the outcome to passes() or oneProblem(). GoogleTest builds a new fixture for each test, so no
// test sees another's stored connection.
class AdminCheck : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so nothing is written under the empty
    // path of an invalid folder.
    void SetUp() override { ASSERT_TRUE(config_.isValid() && system_.isValid()); }

    // Both variables are redirected, so neither the settings of the user who runs the suite nor
    // system-wide ones of the machine can decide a result.
    QMap<QString, QString> env() const {
        return {{QStringLiteral("XDG_CONFIG_HOME"), config_.path()}, {QStringLiteral("XDG_CONFIG_DIRS"), system_.path()}};
    }
    // Passes the string on standard input ("-"), which keeps the password out of the process's
    // argument list. A later call in the same test replaces the connection for the checks that
    // follow.
    void store(const QString& connectString) const {
        const AdminOutcome r = RunAdmin({QStringLiteral("set-connection"), QStringLiteral("-")}, env(), false,
                                        (connectString + QLatin1Char('\n')).toUtf8());
        // ASSERT leaves only this helper; the failure is recorded, but the calling test goes on
        // with its next step.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    // Finds the connection through the same env() that store() used, so store() has to come first.
    AdminOutcome check() const { return RunAdmin({QStringLiteral("check")}, env()); }

    // Exit 1 and exactly one line "Fehler: …" holding every expected text; returns that line.
    static QString oneProblem(const AdminOutcome& r, const QStringList& expected, const QString& password = {}) {
        // EXPECT is used because ASSERT cannot return from a function with a result; it also
        // reports all mismatches of one outcome together.
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
        const QStringList lines = r.errorLines();
        EXPECT_EQ(lines.size(), 1) << r.err.toStdString();
        // Without an error line there is nothing to index below; the caller gets an empty string.
        if (lines.isEmpty()) return {};
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Fehler: "))) << lines[0].toStdString();
        for (const QString& e : expected) EXPECT_TRUE(lines[0].contains(e)) << "lacks: " << e.toStdString() << "\n" << lines[0].toStdString();
        // An empty password means there is none to look for. The test is needed because contains()
        // is true for an empty string, which would make the expectation fail.
        if (!password.isEmpty()) {
            EXPECT_FALSE((r.out + r.err).contains(password));
        }
        return lines[0];
    }
    // The counterpart of oneProblem(): a check that ends with 0 but still writes something to
    // standard error does not count as passed.
    static void passes(const AdminOutcome& r) {
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("App7316 kann mit dieser Datenbank und dieser Anmeldung arbeiten.")))
            << r.out.toStdString();
    }
    // The statements after "Abhilfe: ", each ending with ";".
    static QStringList fixOf(const QString& line) {
        // The 9 below is the length of "Abhilfe: ". A line ending in "Abhilfe: A; B;" gives the
        // list A, B, without semicolons. A line without the marker gives an empty list.
        const qsizetype at = line.indexOf(QStringLiteral("Abhilfe: "));
        QStringList statements;
        if (at < 0) return statements;
        // Splits at every semicolon, so it suits only fixes without one inside a literal. Words
        // after the last semicolon would come out as a statement too, which is why callers run the
        // result only where the fix is known to be SQL.
        for (const QString& s : line.mid(at + 9).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!s.trimmed().isEmpty()) statements << s.trimmed();
        return statements;
    }

    // The user's configuration folder, where store() leaves the connection. Both folders are
    // deleted with the fixture.
    QTemporaryDir config_;
    QTemporaryDir system_;
};

// ---- rights: a PostgreSQL login that lacks one of them, natively and through psqlODBC ------------------

// Drops the test's roles again (roles are the cluster's, not the database's).
struct Roles {
    // Held by reference and used in the destructor, so a Roles object must be declared after its
    // database: locals are destroyed in reverse order, and the roles go while the connection still
    // exists.
    TestDb& db;
    QStringList names;
    ~Roles() {
        for (const QString& r : names) {
            try {
                // PostgreSQL refuses to drop a role that still holds privileges, so what was
                // granted to it in this database goes first.
                db.exec(QStringLiteral("DROP OWNED BY %1").arg(r));
                db.exec(QStringLiteral("DROP ROLE %1").arg(r));
            } catch (const std::exception& e) {
                // An exception leaving a destructor would end the whole test program; as a
                // recorded failure it costs only this test, and the loop goes on to the next role.
                ADD_FAILURE() << e.what();
            }
        }
    }
};

// Lets one table entry hold several statements, as the "schema" case does with its two REVOKEs.
// The texts must not contain a semicolon inside a literal.
void execAll(TestDb& db, const QString& statements) {
    for (const QString& s : statements.split(QLatin1Char(';'), Qt::SkipEmptyParts)) db.exec(s.trimmed());
}

// Starts from a login with exactly the shipped grants. Each case takes one right away, expects the
// line to name the GRANT that is missing, runs that GRANT and checks again. The repair also brings
// back the rights the next case starts from, so the cases can share one database.
TEST_F(AdminCheck, PostgreSqlLoginLackingOneRightIsToldTheGrantThatFixesIt) {
    struct Case {
        const char* what;
        const char* revoke;   // %1: the login
        const char* grant;    // the statement the line must name; empty: the check passes
    };
    // The "schema" case revokes from PUBLIC as well, because a right held by PUBLIC reaches every
    // login and revoking it from the login alone would change nothing. "some columns only" leaves
    // SELECT on two columns of App7316Position, which is too little, while the last case grants
    // the two columns of Company that are needed and must pass although the right on the table
    // itself is gone.
    const std::vector<Case> cases = {
        {"companies", "REVOKE SELECT ON Company FROM %1", "GRANT SELECT ON Company TO %1;"},
        {"orders", "REVOKE SELECT ON Q7316_Auftrags_Liste_G_Status FROM %1",
         "GRANT SELECT ON Q7316_Auftrags_Liste_G_Status TO %1;"},
        {"product classes", "REVOKE SELECT ON ProduktKlassen FROM %1", "GRANT SELECT ON ProduktKlassen TO %1;"},
        {"part type texts", "REVOKE SELECT ON CB_Texte FROM %1", "GRANT SELECT ON CB_Texte TO %1;"},
        {"part types", "REVOKE SELECT ON CB_Items FROM %1", "GRANT SELECT ON CB_Items TO %1;"},
        {"read positions", "REVOKE SELECT ON App7316Position FROM %1", "GRANT SELECT ON App7316Position TO %1;"},
        {"add positions", "REVOKE INSERT ON App7316Position FROM %1", "GRANT INSERT ON App7316Position TO %1;"},
        {"change positions", "REVOKE UPDATE ON App7316Position FROM %1", "GRANT UPDATE ON App7316Position TO %1;"},
        {"delete positions", "REVOKE DELETE ON App7316Position FROM %1", "GRANT DELETE ON App7316Position TO %1;"},
        {"read versions", "REVOKE SELECT ON App7316PositionVersion FROM %1",
         "GRANT SELECT ON App7316PositionVersion TO %1;"},
        {"add versions", "REVOKE INSERT ON App7316PositionVersion FROM %1",
         "GRANT INSERT ON App7316PositionVersion TO %1;"},
        {"count versions up", "REVOKE UPDATE ON App7316PositionVersion FROM %1",
         "GRANT UPDATE ON App7316PositionVersion TO %1;"},
        {"record id sequence", "REVOKE USAGE ON SEQUENCE app7316position_posrecordid_seq FROM %1",
         "GRANT USAGE ON SEQUENCE public.app7316position_posrecordid_seq TO %1;"},
        {"schema", "REVOKE USAGE ON SCHEMA public FROM PUBLIC; REVOKE USAGE ON SCHEMA public FROM %1",
         "GRANT USAGE ON SCHEMA public TO %1;"},
        {"some columns only", "REVOKE SELECT ON App7316Position FROM %1; GRANT SELECT (PosRecordId, PosKey) ON App7316Position TO %1",
         "GRANT SELECT ON App7316Position TO %1;"},
        // Column rights for every column the program reads are enough.
        {"every needed column", "REVOKE SELECT ON Company FROM %1; GRANT SELECT (CompCompId, CompDescription1) ON Company TO %1",
         ""},
    };
    // The connect strings are put together by hand from this address, because they must carry the
    // restricted login and not the account that the test database itself uses.
    const PgServerAddress server = TestPgServer();
    // Each route gets its own database and login, so nothing that the cases of the first round
    // changed reaches the second.
    for (const bool odbc : {false, true}) {
        SCOPED_TRACE(odbc ? "ODBC" : "QPSQL");
        auto pg = MakePgDb(true);
        const QString database = pg->scalar(QStringLiteral("SELECT current_database()")).toString();
        // Roles belong to the whole cluster. With the database name in it, the role name differs
        // between test databases that exist side by side.
        const QString login = QStringLiteral("clerk_") + database;
        // Id128 gives bare hex digits, and 12 of them are kept, so the password has no quote,
        // semicolon or brace that would need escaping in the SQL literal or in either connect
        // string. Being random, it cannot turn up in the output by chance.
        const QString password = QStringLiteral("Kw-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        pg->exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(login, password));
        // Set up directly after CREATE ROLE, so the role is dropped even if a later step ends the
        // test.
        Roles roles{*pg, {login}};
        // The shipped grants, for the role name an administrator puts in.
        for (const QString& s : SchemaStatements(Dbms::PostgreSQL, QStringLiteral("grants")))
            pg->exec(QString(s).replace(QStringLiteral("app7316_clerk"), login));
        // The same server, database and login in the keys of each route. The last arg() call fills
        // its three places in one pass, so a percent sign in one value is not taken for a place of
        // the next.
        store(odbc ? QStringLiteral("Driver={PostgreSQL Unicode};Server=%1;Port=%2;Database=%3;Uid=%4;Pwd=%5")
                         .arg(server.host).arg(server.port).arg(database, login, password)
                   : QStringLiteral("Provider=PostgreSQL;Host=%1;Port=%2;Database=%3;User ID=%4;Password=%5")
                         .arg(server.host).arg(server.port).arg(database, login, password));
        // With nothing revoked the check must pass; only then can a later failure be put down to
        // the right a case takes away.
        const AdminOutcome all = check();
        passes(all);
        // Shows that the check is really connected as the restricted login; an account with more
        // rights would pass whatever is revoked.
        EXPECT_TRUE(all.out.contains(QStringLiteral("Anmeldung: ") + login)) << all.out.toStdString();

        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // arg() replaces every %1, so both statements of a two-part case get the login.
            execAll(*pg, QString::fromLatin1(c.revoke).arg(login));
            const AdminOutcome r = check();
            // An empty grant marks the case where the remaining rights suffice; there is nothing
            // to repair.
            if (!*c.grant) {
                passes(r);
                continue;
            }
            // For "delete positions" and a login clerk_x this is "GRANT DELETE ON App7316Position
            // TO clerk_x;". The line must hold it word for word, so an administrator can copy it.
            const QString grant = QString::fromLatin1(c.grant).arg(login);
            const QString line = oneProblem(r, {grant, login}, password);
            // The statement named is the one that makes the program work again.
            pg->exec(grant);
            // Proves that the named statement is enough on its own, and that the next case begins
            // with full rights.
            passes(check());
            EXPECT_FALSE(line.isEmpty());
        }
    }
}

// The unchanged grants.sql makes the role app7316_clerk; a login in it needs nothing else.
TEST_F(AdminCheck, PostgreSqlLoginInTheClerksRoleOfGrantsSqlPasses) {
    // Here the rights come only through membership in a role, so the check has to count inherited
    // rights as well as the login's own.
    auto pg = MakePgDb(true);
    const PgServerAddress server = TestPgServer();
    const QString database = pg->scalar(QStringLiteral("SELECT current_database()")).toString();
    const QString login = QStringLiteral("anna_") + database;
    const QString password = QStringLiteral("Kw-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    // These statements come before the login is created, since IN ROLE needs app7316_clerk to
    // exist.
    for (const QString& s : SchemaStatements(Dbms::PostgreSQL, QStringLiteral("grants"))) pg->exec(s);
    pg->exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE app7316_clerk").arg(login, password));
    Roles roles{*pg, {login}};
    store(QStringLiteral("Provider=PostgreSQL;Host=%1;Port=%2;Database=%3;User ID=%4;Password=%5")
              .arg(server.host).arg(server.port).arg(database, login, password));
    passes(check());

    // What the role lacks is named, and that the role lacks it too.
    pg->exec(QStringLiteral("REVOKE DELETE ON App7316Position FROM app7316_clerk"));
    // The right was taken from the role, yet the statement names the login: that grant alone would
    // help this user. The second text tells the administrator that the role lacks the right too,
    // so other members may be affected.
    oneProblem(check(), {QStringLiteral("GRANT DELETE ON App7316Position TO %1;").arg(login),
                         QStringLiteral("Auch die Rolle app7316_clerk hat es nicht")},
               password);
    // The role's rights in this database go with it; the role itself may serve other tests' databases.
    pg->exec(QStringLiteral("DROP OWNED BY app7316_clerk"));
}

// ---- columns: wrong or missing, in tables and views -------------------------------------------------

TEST_F(AdminCheck, WrongColumnsAreNamedWithTheirFix) {
    // Each case spoils a fresh standard schema in one way and expects a single line naming the
    // object, the column and the remedy. Where the remedy is SQL, it is run and the check
    // repeated.
    const QString view = QStringLiteral("Q7316_Auftrags_Liste_G_Status");
    const QString dropView = QStringLiteral("DROP VIEW Q7316_Auftrags_Liste_G_Status");
    struct Case {
        const char* what;
        // The two systems need different statements for the same fault: PostgreSQL can change a
        // column's type in place, while the SQLite lists drop the table and create it anew.
        QStringList sqlite, pg;   // spoil the standard schema; empty: not on this DBMS
        QStringList expected;
        // Both are false where the remedy is advice in words, such as creating a view anew;
        // fixOf() must not feed that to the database.
        bool fixRunsOnSqlite, fixRunsOnPg;   // the line's fix is a statement that repairs it
    };
    // PostgreSQL does not apply USING to a column's default, so the boolean case drops the default
    // before changing the type. Unquoted names fold to lower case there, which hides a column
    // created as "CBItFeldName" from the program. In SQLite, INT PRIMARY KEY, unlike INTEGER
    // PRIMARY KEY, hands out no ids. The column Extra can be added as NOT NULL without a default
    // because the table is empty, and then refuses an insert that does not fill it.
    const std::vector<Case> cases = {
        {"view without a column",
         {dropView, QStringLiteral("CREATE VIEW %1 AS SELECT AufProcessId AS MaPrProcessId, AufCompanyId AS MaPrCompanyId, "
                                   "AufDescription AS SuPrDescription FROM Auftrag").arg(view)},
         {dropView, QStringLiteral("CREATE VIEW %1 AS SELECT AufProcessId AS MaPrProcessId, AufCompanyId AS MaPrCompanyId, "
                                   "AufDescription AS SuPrDescription FROM Auftrag").arg(view)},
         {QStringLiteral("In %1 fehlt die Spalte SuPrPrintDate, die App7316 liest.").arg(view),
          QStringLiteral("die Sicht %1 neu anlegen").arg(view)},
         false, false},
        {"text column where a number is read",
         {QStringLiteral("DROP TABLE ProduktKlassen"),
          QStringLiteral("CREATE TABLE ProduktKlassen (PrKlCompId INTEGER, PrKlProduktClass INTEGER, PrKlDescription "
                         "VARCHAR(100), PrKlCalculationKey VARCHAR(10), PrKlDisable INTEGER)")},
         {QStringLiteral("ALTER TABLE ProduktKlassen ALTER COLUMN PrKlCalculationKey DROP DEFAULT"),
          QStringLiteral("ALTER TABLE ProduktKlassen ALTER COLUMN PrKlCalculationKey TYPE VARCHAR(10)")},
         {QStringLiteral("Die Spalte ProduktKlassen.PrKlCalculationKey hat den Typ"),
          QStringLiteral("App7316 liest und vergleicht dort Zahlen")},
         false, true},
        {"view giving text where a number is read",
         {dropView,
          QStringLiteral("CREATE VIEW %1 AS SELECT CAST(AufProcessId AS TEXT) AS MaPrProcessId, AufCompanyId AS "
                         "MaPrCompanyId, AufDescription AS SuPrDescription, AufPrintDate AS SuPrPrintDate FROM Auftrag").arg(view),
          QStringLiteral("INSERT INTO Auftrag (AufCompanyId, AufProcessId) VALUES (1, 815)")},
         {dropView,
          QStringLiteral("CREATE VIEW %1 AS SELECT CAST(AufProcessId AS TEXT) AS MaPrProcessId, AufCompanyId AS "
                         "MaPrCompanyId, AufDescription AS SuPrDescription, AufPrintDate AS SuPrPrintDate FROM Auftrag").arg(view)},
         {QStringLiteral("Die Spalte %1.MaPrProcessId hat ").arg(view), QStringLiteral("Zahlen"),
          QStringLiteral("so neu anlegen")},
         false, false},
        {"number where text is compared",
         {QStringLiteral("DROP TABLE CB_Items"),
          QStringLiteral("CREATE TABLE CB_Items (CBItItemId INTEGER, CBItTextID INTEGER, CBItTabellenName INTEGER, "
                         "CBItFeldName VARCHAR(100))")},
         {QStringLiteral("ALTER TABLE CB_Items ALTER COLUMN CBItTabellenName TYPE INTEGER USING 0")},
         {QStringLiteral("Die Spalte CB_Items.CBItTabellenName hat den Typ"), QStringLiteral("vergleicht dort Text")},
         false, true},
        {"boolean where a number is compared", {},
         {QStringLiteral("ALTER TABLE ProduktKlassen ALTER COLUMN PrKlDisable DROP DEFAULT"),
          QStringLiteral("ALTER TABLE ProduktKlassen ALTER COLUMN PrKlDisable TYPE BOOLEAN USING PrKlDisable <> 0")},
         {QStringLiteral("Die Spalte ProduktKlassen.PrKlDisable hat den Typ boolean")},
         false, true},
        {"table without a column", {QStringLiteral("ALTER TABLE ProduktKlassen DROP COLUMN PrKlDisable")},
         {QStringLiteral("ALTER TABLE ProduktKlassen DROP COLUMN PrKlDisable")},
         {QStringLiteral("In ProduktKlassen fehlt die Spalte PrKlDisable, die App7316 liest."),
          QStringLiteral("ALTER TABLE ProduktKlassen ADD COLUMN PrKlDisable INTEGER;")},
         true, true},
        {"position table without a column", {QStringLiteral("ALTER TABLE App7316Position DROP COLUMN PosUnit")},
         {QStringLiteral("ALTER TABLE App7316Position DROP COLUMN PosUnit")},
         {QStringLiteral("In App7316Position fehlt die Spalte PosUnit, die App7316 liest und schreibt."),
          QStringLiteral("ADD COLUMN PosUnit VARCHAR(20);")},
         true, true},
        {"column created in quotes", {},
         {QStringLiteral("ALTER TABLE CB_Items RENAME COLUMN cbitfeldname TO \"CBItFeldName\"")},
         {QStringLiteral("In CB_Items fehlt die Spalte CBItFeldName"),
          QStringLiteral("ALTER TABLE CB_Items RENAME COLUMN \"CBItFeldName\" TO CBItFeldName;")},
         false, true},
        {"record id the database does not hand out",
         {QStringLiteral("DROP TABLE App7316Position"),
          QStringLiteral("CREATE TABLE App7316Position (PosRecordId INT PRIMARY KEY, PosCompanyId INTEGER, PosOrderId "
                         "INTEGER, PosKey TEXT, PosKeyKind TEXT, PosTypeId INTEGER, PosPartNumber TEXT, PosUnitPrice "
                         "REAL, PosQuantity REAL, PosUnit TEXT, PosProductClass INTEGER, PosDescription TEXT)")},
         {QStringLiteral("ALTER TABLE App7316Position ALTER COLUMN PosRecordId DROP IDENTITY")},
         {QStringLiteral("App7316Position.PosRecordId")},
         false, true},
        {"a write the schema refuses",
         {QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON App7316Position BEGIN "
                         "SELECT RAISE(ABORT, 'keine neuen Positionen'); END")},
         {QStringLiteral("ALTER TABLE App7316Position ADD COLUMN Extra INTEGER NOT NULL")},
         {QStringLiteral("Eine Probe-Position (in einer Transaktion, die zurückgerollt wird) konnte nicht geschrieben werden")},
         false, false},
        {"view over a table that is gone", {QStringLiteral("DROP TABLE Auftrag")}, {},
         {QStringLiteral("%1 kann nicht gelesen werden").arg(view)},
         false, false},
    };
    for (const bool onPg : {false, true}) {
        for (const Case& c : cases) {
            const QStringList& spoil = onPg ? c.pg : c.sqlite;
            // An empty list means the case does not apply here; checking the unspoiled schema
            // would pass and break the expectation of one problem.
            if (spoil.isEmpty()) continue;
            SCOPED_TRACE(std::string(onPg ? "PostgreSQL: " : "SQLite: ") + c.what);
            // A new database for each case, because many cases drop or rebuild objects that the
            // following ones need intact.
            auto db = onPg ? MakePgDb(true) : MakeSqliteDb(true);
            for (const QString& s : spoil) db->exec(s);
            store(db->connectString());
            const QString line = oneProblem(check(), c.expected);
            if (onPg ? c.fixRunsOnPg : c.fixRunsOnSqlite) {
                // For the missing PrKlDisable the line ends in "ALTER TABLE ProduktKlassen ADD
                // COLUMN PrKlDisable INTEGER;", which comes back as one statement and makes the
                // second check pass.
                for (const QString& s : fixOf(line)) db->exec(s);
                passes(check());
            }
            // Whatever the check tried, nothing of it is stored.
            EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM App7316PositionVersion")).toInt(), 0);
        }
    }
}

// Covers both systems over both routes, four combinations in all. The probe position must be gone
// afterwards on each, so the rollback has to work through every driver used.
TEST_F(AdminCheck, AUsableDatabasePassesAndKeepsNoTraceOfTheProbe) {
    for (const bool onPg : {false, true})
    for (const bool odbc : {false, true}) {
        SCOPED_TRACE(std::string(onPg ? "PostgreSQL" : "SQLite") + (odbc ? " over ODBC" : ""));
        auto db = onPg ? MakePgDb(true) : MakeSqliteDb(true);
        // Without ODBC the database's own string serves; with it, each system has its own helper
        // to build the ODBC form.
        store(!odbc ? db->connectString() : onPg ? OdbcConnectStringFor(*db) : OdbcSqliteConnectStringFor(*db));
        const AdminOutcome r = check();
        passes(r);
        // The schema was made without companies, so zero is the right count and no reason to fail.
        EXPECT_TRUE(r.out.contains(QStringLiteral("Mandanten: 0"))) << r.out.toStdString();
        // Both tables are counted, because a leftover row in either would show that the probe was
        // stored.
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM App7316Position")).toInt(), 0);
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM App7316PositionVersion")).toInt(), 0);
    }
}

// ---- SQLite: the file and its folder, for the user who runs the program ----------------------------

TEST_F(AdminCheck, SqliteFileAndFolderMustBeWritableByTheUser) {
    // A user other than the file's owner (root runs the suite: the check runs as nobody).
    QTemporaryDir base;
    // Everything lies below this folder instead of config_, because a QTemporaryDir is open to its
    // owner only and the modes set below must let another user in.
    ASSERT_TRUE(base.isValid());
    const QString folder = base.filePath(QStringLiteral("daten"));
    const QString file = folder + QStringLiteral("/auftraege.sqlite");
    const QString config = base.filePath(QStringLiteral("config"));
    const QString connect = QStringLiteral("Provider=SQLite;Data Source=") + file;
    const QMap<QString, QString> env = {{QStringLiteral("XDG_CONFIG_HOME"), config},
                                        {QStringLiteral("XDG_CONFIG_DIRS"), system_.path()}};
    // SQLite creates a missing file but not a missing folder.
    ASSERT_TRUE(QDir().mkpath(folder));
    // Storing the connection and creating the schema happen before any mode is changed; only the
    // check itself runs as the other user.
    ASSERT_EQ(RunAdmin({QStringLiteral("set-connection"), connect}, env).exitCode, 0);
    ASSERT_EQ(RunAdmin({QStringLiteral("init-db")}, env).exitCode, 0);
    // Sets exactly the given permissions and drops those not listed, so each case starts from a
    // known mode whatever the case before has left.
    const auto mode = [](const QString& path, QFile::Permissions p) { ASSERT_TRUE(QFile::setPermissions(path, p)); };
    // Read for everyone, 0444 in octal. With the sets below, a writable file has 0666, a read-only
    // folder 0555 and a writable folder 0777.
    const QFile::Permissions all = QFile::ReadUser | QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions readable = all;
    const QFile::Permissions writable = all | QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther;
    // A folder needs the execute bit to be entered; without it even a readable file inside could
    // not be opened.
    const QFile::Permissions enter = QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    mode(base.path(), readable | enter);
    mode(config, readable | enter);
    // set-connection leaves this file readable by its owner only, so the other user could not read
    // the connection without this step.
    mode(config + QStringLiteral("/Borvane.conf"), readable);
    // Journal files left by a run before (SQLite makes them with the file's mode): gone, as after a clean close.
    const auto noJournal = [&] {
        // remove() merely returns false for a file that is not there, so the result is not looked
        // at.
        for (const char* s : {"-wal", "-shm", "-journal"}) QFile::remove(file + QLatin1String(s));
    };

    struct Case {
        const char* what;
        QFile::Permissions folderMode, fileMode;
        QStringList expected;   // empty: passes
    };
    // A writable file in a read-only folder still fails, because SQLite has to create its journal
    // files next to the database. The third case shows that the other user gets through once both
    // are writable. The path is expected in single quotes, as a shell needs it in the chmod
    // command.
    const std::vector<Case> cases = {
        {"folder read-only", readable | enter, writable,
         {QStringLiteral("Der Ordner %1 der SQLite-Datei").arg(folder), QStringLiteral("nicht beschreibbar"),
          QStringLiteral("chmod "), QStringLiteral("'%1'").arg(folder)}},
        {"file read-only", writable | enter, readable,
         {QStringLiteral("Die SQLite-Datei %1").arg(file), QStringLiteral("nicht les- und schreibbar"),
          QStringLiteral("chmod "), QStringLiteral("'%1'").arg(file)}},
        {"both writable", writable | enter, writable, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Journal files of an earlier run carry that run's mode and would blur which permission a
        // case is about.
        noJournal();
        mode(folder, c.folderMode);
        mode(file, c.fileMode);
        // The only run in this test made as the other user; the setup runs above leave this last
        // argument out.
        const AdminOutcome r = RunAdmin({QStringLiteral("check")}, env, true);
        if (c.expected.isEmpty()) {
            passes(r);
        } else {
            oneProblem(r, c.expected);
        }
    }
}

}  // namespace
}  // namespace app::test
