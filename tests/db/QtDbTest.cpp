// The Qt SQL adapter against a real SQLite file, the PostgreSQL test server and ODBC (psqlODBC)
// to that server: the same checks for all three routes.
#include "common/Error.h"
#include "support/ErrorNumber.h"
#include "components/db/ConnectString.h"
#include "components/db/QtDb.h"
#include "components/db/Reconnect.h"
#include "support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

namespace app {

// Sends statements through QtConnectionFactory and OpenRecordset and compares what comes back as
// Value objects, which this printer makes readable in failed comparisons. A parameterised fixture
// fills one small table per test and repeats the reading, error and lifetime checks on each route.
// Plain tests then cover date recognition, connection settings, the TOP rewrite, and connection
// strings that must open or must fail with a given number and no password in the text. Qt's
// connection warnings are gathered in static state, which the fixture empties before a test and
// checks after it.
void PrintTo(const Value& v, std::ostream* os) {
    switch (v.kind()) {
    case Value::Kind::Empty: *os << "Empty"; break;
    case Value::Kind::Null: *os << "Null"; break;
    case Value::Kind::Number: *os << "Number(" << v.number() << ")"; break;
    case Value::Kind::Text: *os << "Text(" << v.text().toStdString() << ")"; break;
    // Milliseconds are printed because expected dates can differ in them alone: 08:30:15 and
    // 08:30:15.500 would otherwise look equal in a failure.
    case Value::Kind::Date: *os << "Date(" << v.date().toString(Qt::ISODateWithMs).toStdString() << ")"; break;
    }
}

namespace {

using test::TestDb;

// Fails the test on any Qt warning about connections still in use when they are removed.
class ConnectionWarningGuard {
public:
    // The handler found here is kept so that Handler can pass messages on and the destructor can
    // put it back. It is kept in a static member, so only one guard may live at a time: a second
    // one would save Handler as its own predecessor.
    ConnectionWarningGuard() { previous_ = qInstallMessageHandler(&Handler); }
    ~ConnectionWarningGuard() { qInstallMessageHandler(previous_); }
    // Hands over the messages gathered since the last call and leaves the list empty. Calling it
    // for its effect alone therefore discards what an earlier test left behind.
    static QStringList Take() {
        QMutexLocker lock(&mutex_);
        return std::exchange(seen_, {});
    }

private:
    // Qt takes a plain function pointer here, so this is static and so is all it touches. Messages
    // may come from different threads, hence the mutex around the list.
    static void Handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        // Qt reports these conditions only as log text, with no error code to test: a connection
        // removed while a query or copy still refers to it, a PostgreSQL result discarded by a
        // later statement, and a connection name registered twice.
        if (msg.contains(u"still in use") || msg.contains(u"Query results lost") ||
            msg.contains(u"duplicate connection name")) {
            QMutexLocker lock(&mutex_);
            seen_ << msg;
        }
        // Gathered messages are passed on too, so they still show in the test output. The lock has
        // been released by now, so the previous handler runs without it.
        if (previous_) previous_(type, ctx, msg);
    }
    static inline QtMessageHandler previous_ = nullptr;
    static inline QMutex mutex_;
    static inline QStringList seen_;
};

using test::ErrorNumberOf;

// Two database systems, each reached by its own Qt driver and by ODBC. OnSqlite() groups the
// values by database system, ConnectString() by the way there; a new value has to be placed in
// both and in RouteName.
enum class Route { SQLite, PostgreSQL, Odbc, OdbcSqlite };

// GoogleTest appends the result to the test name, so the names must be unique and made of letters,
// digits or underscores. The final "?" would not be accepted as a name; it is reached only by a
// value without a case.
std::string RouteName(const testing::TestParamInfo<Route>& info) {
    switch (info.param) {
    case Route::SQLite: return "SQLite";
    case Route::PostgreSQL: return "PostgreSQL";
    case Route::Odbc: return "Odbc";
    case Route::OdbcSqlite: return "OdbcSqlite";
    }
    return "?";
}

// Builds a local time, with midnight where no time is given: At(2024, 12, 31) is the value
// expected for the stored '2024-12-31 00:00:00'.
QDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

// The expected side of the rows that SetUp inserts; the two are written separately and have to be
// changed together. Row 3 keeps an empty name apart from a null: '' must come back as Text and not
// as Null.
struct ProbeRow {
    int id;
    Value name, note, stamp, amount, price;
};

// Inserted by literal statements, the way a DBA would fill a table.
const std::vector<ProbeRow> kRows = {
    {1, Value::Text(u"Müller & Söhne"_qs), Value::Null(), Value::Date(At(2024, 3, 1, 8, 30)), Value::Number(2.5),
     Value::Number(12.25)},
    {2, Value::Text(u"Größe ß €"_qs), Value::Text(u"x"_qs), Value::Date(At(2024, 12, 31)), Value::Number(-1),
     Value::Number(-0.5)},
    {3, Value::Text(u""_qs), Value::Null(), Value::Null(), Value::Number(0.125), Value::Null()},
};

// Every test gets its own database and connection, so it may close or drop the connection as it
// likes. Data is written through db_ and read through connection_, the adapter under test.
class DbRoute : public testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        // The list is static and outlives each test, so messages of earlier tests are dropped
        // before this one starts counting.
        ConnectionWarningGuard::Take();
        db_ = OnSqlite() ? test::MakeSqliteDb(false) : test::MakePgDb(false);
        // One statement has to suit both database systems. SQLite has no date type and keeps the
        // stamp as text, so there a Date can only come from recognising the text, while PostgreSQL
        // delivers a typed column.
        db_->exec(u"CREATE TABLE Probe (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(50), Note VARCHAR(50), "
                  u"Stamp TIMESTAMP, Amount DOUBLE PRECISION, Price NUMERIC(10,2))"_qs);
        // The fractions are sums of powers of two (2.5, 12.25, -0.5, 0.125), so they are exact as
        // doubles and can be compared for equality without a tolerance, whichever numeric form the
        // driver uses.
        db_->exec(u"INSERT INTO Probe VALUES (1, 'Müller & Söhne', NULL, '2024-03-01 08:30:00', 2.5, 12.25)"_qs);
        db_->exec(u"INSERT INTO Probe VALUES (2, 'Größe ß €', 'x', '2024-12-31 00:00:00', -1, -0.5)"_qs);
        db_->exec(u"INSERT INTO Probe VALUES (3, '', NULL, NULL, 0.125, NULL)"_qs);
        connection_ = QtConnectionFactory().Open(ConnectString());
        // Set after the connection is open, so the list holds only statements that the test sends
        // through it.
        connection_->onQuery = [this](const QString& sql) { queries_ << sql; };
    }
    // The connection goes before the database it uses, and the warnings are checked last, so that
    // those caused by closing and removing count as well. A test may have released the connection
    // itself, hence the null check.
    void TearDown() override {
        if (connection_) connection_->Close();
        connection_.reset();
        db_.reset();
        EXPECT_EQ(ConnectionWarningGuard::Take(), QStringList());
    }
    QString ConnectString() const {
        if (GetParam() == Route::Odbc) return test::OdbcConnectStringFor(*db_);
        if (GetParam() == Route::OdbcSqlite) return test::OdbcSqliteConnectStringFor(*db_);
        return db_->connectString();
    }
    static bool OnSqlite() { return GetParam() == Route::SQLite || GetParam() == Route::OdbcSqlite; }
    std::shared_ptr<DbRecordset> Open(const QString& sql) { return connection_->OpenRecordset(sql, 4, 0, 3); }
    static Value Read(DbRecordset& rs, const QString& column) {
        return rs.Fields()->Item(Value::Text(column))->GetValue();
    }
    // Closes the recordset before returning, so a test can send its next statement at once. The Id
    // column must be part of the query, as it is looked up by name in each row.
    std::vector<int> Ids(const QString& sql) {
        std::vector<int> ids;
        auto rs = Open(sql);
        for (; !rs->IsEOF(); rs->MoveNext()) ids.push_back(Read(*rs, u"Id"_qs).ToInt32());
        rs->Close();
        return ids;
    }

    // Declared first, so it is built before the database and connection and destroyed after them;
    // warnings raised while those are torn down still reach Handler.
    ConnectionWarningGuard guard_;
    std::unique_ptr<TestDb> db_;
    std::shared_ptr<QtDbConnection> connection_;
    QStringList queries_;
};

TEST_P(DbRoute, ReadsRowsInOrderWithNullsDatesAndUmlauts) {
    auto rs = Open(u"SELECT Id, Name, Note, Stamp, Amount, Price FROM Probe ORDER BY Id"_qs);
    for (const ProbeRow& row : kRows) {
        SCOPED_TRACE(row.id);
        ASSERT_FALSE(rs->IsEOF());
        EXPECT_EQ(Read(*rs, u"Id"_qs), Value::Number(row.id));
        EXPECT_EQ(Read(*rs, u"Name"_qs), row.name);
        EXPECT_EQ(Read(*rs, u"Note"_qs), row.note);
        EXPECT_EQ(Read(*rs, u"Stamp"_qs), row.stamp);
        EXPECT_EQ(Read(*rs, u"Amount"_qs), row.amount);
        EXPECT_EQ(Read(*rs, u"Price"_qs), row.price);
        // Read again, in another order and spelling: the same values.
        EXPECT_EQ(Read(*rs, u"AMOUNT"_qs), row.amount);
        EXPECT_EQ(Read(*rs, u"name"_qs), row.name);
        rs->MoveNext();
    }
    EXPECT_TRUE(rs->IsEOF());
    // Past the last row both reading and moving on raise the same error. A loop that forgets to
    // test IsEOF() thus fails at once instead of repeating the last row.
    EXPECT_EQ(ErrorNumberOf([&] { Read(*rs, u"Id"_qs); }), ErrorNo::NoCurrentRow);
    EXPECT_EQ(ErrorNumberOf([&] { rs->MoveNext(); }), ErrorNo::NoCurrentRow);
    rs->Close();
}

TEST_P(DbRoute, FieldFollowsTheCurrentRow) {
    auto rs = Open(u"SELECT Id FROM Probe ORDER BY Id"_qs);
    // The field is fetched once and kept across MoveNext: it gives 1, then 2, so it reads from the
    // recordset's current row and holds no copy. For the same reason it has nothing to give after
    // Close and must raise.
    const auto field = rs->Fields()->Item(Value::Text(u"Id"_qs));
    EXPECT_EQ(field->GetValue(), Value::Number(1));
    rs->MoveNext();
    EXPECT_EQ(field->GetValue(), Value::Number(2));
    rs->Close();
    EXPECT_EQ(ErrorNumberOf([&] { field->GetValue(); }), ErrorNo::ObjectClosed);
}

TEST_P(DbRoute, EmptyResultIsAtEofAtOnce) {
    auto rs = Open(u"SELECT Id FROM Probe WHERE Id < 0"_qs);
    // No MoveNext is needed to find out that there are no rows, which is what lets a loop such as
    // the one in Ids() test IsEOF() before its first read.
    EXPECT_TRUE(rs->IsEOF());
    EXPECT_EQ(ErrorNumberOf([&] { Read(*rs, u"Id"_qs); }), ErrorNo::NoCurrentRow);
    rs->Close();
}

TEST_P(DbRoute, TopIsRewrittenWhereNeededAndLimitsRows) {
    // With the ids 1 to 3, descending order and a limit of two give 3 and 2, so the limit has to
    // act after the sort. Neither database system used here knows TOP, so every route depends on
    // the rewrite to LIMIT.
    const QString sql = u"SELECT TOP 2 Id FROM Probe ORDER BY Id DESC"_qs;
    EXPECT_EQ(Ids(sql), (std::vector<int>{3, 2}));
    EXPECT_EQ(queries_, QStringList{sql});   // the caller's text is reported as given
}

TEST_P(DbRoute, UnknownColumnNamesTheField) {
    auto rs = Open(u"SELECT Id FROM Probe"_qs);
    QString description;
    // The lookup itself raises, before any value is asked for, and the message carries the name as
    // the caller spelled it.
    EXPECT_EQ(ErrorNumberOf([&] { rs->Fields()->Item(Value::Text(u"Nix"_qs)); }, &description),
              ErrorNo::ColumnNotFound);
    EXPECT_EQ(description, u"Das Feld „Nix“ ist in der Abfrage nicht vorhanden."_qs);
    rs->Close();
}

TEST_P(DbRoute, FailingQueryRaisesAndTheConnectionGoesOn) {
    QString description;
    EXPECT_EQ(ErrorNumberOf([&] { Open(u"SELECT Id FROM Gibtsnicht"_qs); }, &description), ErrorNo::QueryFailed);
    const QString head = u"Die Abfrage konnte nicht ausgeführt werden: "_qs;
    EXPECT_TRUE(description.startsWith(head)) << description.toStdString();
    // The driver's own text must follow the German opening and name the table. PostgreSQL folds
    // unquoted names to lower case and SQLite repeats them as written, so the case is ignored.
    EXPECT_TRUE(description.contains(u"gibtsnicht"_qs, Qt::CaseInsensitive)) << description.toStdString();
    // The failure must leave nothing behind that blocks the connection, such as an unfinished
    // statement: the next query has to return all three rows.
    EXPECT_EQ(Ids(u"SELECT Id FROM Probe ORDER BY Id"_qs), (std::vector<int>{1, 2, 3}));
}

TEST_P(DbRoute, AsksTheDriverForTheDbms) {
    // Both ODBC routes use the same Qt driver and still need different answers, so the driver's
    // name alone cannot decide this; what lies behind it has to be asked.
    const Dbms expected = OnSqlite() ? Dbms::SQLite : Dbms::PostgreSQL;
    EXPECT_EQ(connection_->GetDbms(), expected);
}

TEST_P(DbRoute, DroppedUnclosedRecordsetIsReleased) {
    // Declared outside the block so that it outlives the recordset. A field still in someone's
    // hand must not keep the result open, and must raise once the recordset is gone.
    std::shared_ptr<DbField> field;
    {
        auto rs = Open(u"SELECT Id FROM Probe ORDER BY Id"_qs);
        field = rs->Fields()->Item(Value::Text(u"Id"_qs));
        EXPECT_EQ(field->GetValue(), Value::Number(1));
    }   // dropped after an error, as the windows do: no Close
    // The next query runs and sees all rows (on PostgreSQL an open result would be lost).
    EXPECT_EQ(Ids(u"SELECT Id FROM Probe ORDER BY Id"_qs), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ErrorNumberOf([&] { field->GetValue(); }), ErrorNo::ObjectClosed);
    field.reset();
    // Closed and released here rather than in TearDown, so that the warnings can be checked inside
    // the test. TearDown then finds a null connection and skips it.
    connection_->Close();
    connection_.reset();
    EXPECT_EQ(ConnectionWarningGuard::Take(), QStringList());
}

TEST_P(DbRoute, RecordsetKeepsTheDroppedConnectionAlive) {
    auto rs = Open(u"SELECT Id FROM Probe ORDER BY Id"_qs);
    const QString name = connection_->ConnectionName();
    connection_.reset();   // released without Close while a recordset is in hand
    // The recordset shares ownership of the connection, so Qt's registry still has the name and
    // rows can still be read. The name disappears only when the recordset, the last owner, is
    // dropped.
    EXPECT_TRUE(QSqlDatabase::contains(name));
    rs->MoveNext();
    EXPECT_EQ(Read(*rs, u"Id"_qs), Value::Number(2));
    rs.reset();
    EXPECT_FALSE(QSqlDatabase::contains(name));
    EXPECT_EQ(ConnectionWarningGuard::Take(), QStringList());
}

TEST_P(DbRoute, ClosedConnectionRefusesItsRecordsets) {
    auto rs = Open(u"SELECT Id FROM Probe ORDER BY Id"_qs);
    // Fetched while the connection is open, because the checks below need a collection that
    // already exists when its connection is closed.
    const auto fields = rs->Fields();
    connection_->Close();
    EXPECT_FALSE(connection_->IsOpen());
    EXPECT_EQ(ErrorNumberOf([&] { rs->IsEOF(); }), ErrorNo::ObjectClosed);
    EXPECT_EQ(ErrorNumberOf([&] { rs->MoveNext(); }), ErrorNo::ObjectClosed);
    EXPECT_EQ(ErrorNumberOf([&] { fields->Item(Value::Text(u"Id"_qs)); }), ErrorNo::ObjectClosed);
    EXPECT_EQ(ErrorNumberOf([&] { Open(u"SELECT Id FROM Probe"_qs); }), ErrorNo::ObjectClosed);
    // Closing is the exception to the refusals above: it may be repeated, on the recordset as on
    // the connection, so clean-up code need not know what is already closed.
    EXPECT_NO_THROW(rs->Close());
    EXPECT_NO_THROW(connection_->Close());
}

// Each TEST_P above runs once per value listed here, under a name such as
// Routes/DbRoute.EmptyResultIsAtEofAtOnce/Odbc. A Route value that is not listed is never run.
INSTANTIATE_TEST_SUITE_P(Routes, DbRoute, testing::Values(Route::SQLite, Route::PostgreSQL, Route::Odbc, Route::OdbcSqlite),
                         RouteName);

// ---------------------------------------------------------------------------------------------

TEST(SqliteValues, IsoTextsBecomeDatesAndNothingElse) {
    struct Case {
        const char* text;
        Value expected;
    };
    // A date needs two-digit month and day; a time may follow after a blank or T, with optional
    // seconds and fraction. The fraction is cut to milliseconds: .5 gives 500 and .123456 gives
    // 123. Everything else must come back as the unchanged text: an impossible day (30 February),
    // hour 24, a missing zero, a trailing blank, a zone letter, a point without digits or a
    // prefix.
    const std::vector<Case> cases = {
        {"2024-03-01", Value::Date(At(2024, 3, 1))},
        {"2024-03-01 08:30", Value::Date(At(2024, 3, 1, 8, 30))},
        {"2024-03-01 08:30:15", Value::Date(At(2024, 3, 1, 8, 30, 15))},
        {"2024-03-01T08:30:15", Value::Date(At(2024, 3, 1, 8, 30, 15))},
        {"2024-03-01 08:30:15.5", Value::Date(At(2024, 3, 1, 8, 30, 15).addMSecs(500))},
        {"2024-03-01 08:30:15.123456", Value::Date(At(2024, 3, 1, 8, 30, 15).addMSecs(123))},
        {"2024-02-30", Value::Text(u"2024-02-30"_qs)},
        {"2024-3-01", Value::Text(u"2024-3-01"_qs)},
        {"2024-03-01 ", Value::Text(u"2024-03-01 "_qs)},
        {"2024-03-01 8:30", Value::Text(u"2024-03-01 8:30"_qs)},
        {"2024-03-01 24:00", Value::Text(u"2024-03-01 24:00"_qs)},
        {"2024-03-01 08:30:15Z", Value::Text(u"2024-03-01 08:30:15Z"_qs)},
        {"2024-03-01 08:30:15.", Value::Text(u"2024-03-01 08:30:15."_qs)},
        {"A-2024-03-01", Value::Text(u"A-2024-03-01"_qs)},
        {"١٢٣٤-03-01", Value::Text(u"١٢٣٤-03-01"_qs)},   // other digits are no date
    };
    auto db = test::MakeSqliteDb(false);
    db->exec(u"CREATE TABLE T (V TEXT)"_qs);
    auto connection = QtConnectionFactory().Open(db->connectString());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Bound as a parameter on the fixture's own connection, so the text is stored exactly as
        // listed, and read back through the adapter's separate connection.
        QSqlQuery insert(db->db());
        insert.prepare(u"INSERT INTO T VALUES (?)"_qs);
        insert.addBindValue(QString::fromUtf8(c.text));
        ASSERT_TRUE(insert.exec());
        auto rs = connection->OpenRecordset(u"SELECT V FROM T"_qs, 4, 0, 3);
        EXPECT_EQ(rs->Fields()->Item(Value::Text(u"V"_qs))->GetValue(), c.expected);
        rs->Close();
        // The query has no WHERE and only its first row is read, so the table must be empty before
        // the next case is inserted.
        db->exec(u"DELETE FROM T"_qs);
    }
    connection->Close();
}

// Busy timeout (a misspelled option would be ignored silently), WAL and foreign keys.
TEST(SqliteConnection, IsConfiguredForSeveralClerks) {
    auto db = test::MakeSqliteDb(false);
    auto connection = QtConnectionFactory().Open(db->connectString());
    const auto pragma = [&](const QString& name, const QString& column) {
        auto rs = connection->OpenRecordset(u"PRAGMA "_qs + name, 4, 0, 3);
        const Value v = rs->Fields()->Item(Value::Text(column))->GetValue();
        rs->Close();
        return v;
    };
    EXPECT_EQ(pragma(u"busy_timeout"_qs, u"timeout"_qs), Value::Number(5000));
    EXPECT_EQ(pragma(u"journal_mode"_qs, u"journal_mode"_qs), Value::Text(u"wal"_qs));
    EXPECT_EQ(pragma(u"foreign_keys"_qs, u"foreign_keys"_qs), Value::Number(1));
    connection->Close();
}

TEST(PostgreSqlValues, TextThatLooksLikeADateStaysText) {
    auto db = test::MakePgDb(false);
    auto connection = QtConnectionFactory().Open(db->connectString());
    // The counterpart of the SQLite dates: the same characters become a Date there, where columns
    // have no date type, but PostgreSQL states the column's type and text has to remain text.
    auto rs = connection->OpenRecordset(u"SELECT '2024-03-01'::text AS V"_qs, 4, 0, 3);
    EXPECT_EQ(rs->Fields()->Item(Value::Text(u"V"_qs))->GetValue(), Value::Text(u"2024-03-01"_qs));
    rs->Close();
    connection->Close();
}

// ---------------------------------------------------------------------------------------------

TEST(Dialect, TopBecomesLimitOnlyWhereTheDbmsLacksIt) {
    struct Case {
        QString sql;
        QString rewritten;   // for SQLite and PostgreSQL
    };
    // Only a TOP with a plain number directly after the leading SELECT is moved. LIMIT goes behind
    // the last word, before a closing semicolon and the blanks around it: "TOP 3 * FROM t  ;"
    // becomes "* FROM t LIMIT 3  ;". PERCENT and WITH TIES have no such simple counterpart and
    // stay, as do a TOP in a subquery or a string literal, a column called TOPIC, and other
    // statements.
    const std::vector<Case> cases = {
        {u"SELECT TOP 50 a FROM t ORDER BY a DESC"_qs, u"SELECT a FROM t ORDER BY a DESC LIMIT 50"_qs},
        {u"select  top\t5\nCompName FROM Company;"_qs, u"select  CompName FROM Company LIMIT 5;"_qs},
        {u"  SELECT TOP 3 * FROM t  ;  "_qs, u"  SELECT * FROM t LIMIT 3  ;  "_qs},
        {u"SELECT TOP 10 PERCENT a FROM t"_qs, u"SELECT TOP 10 PERCENT a FROM t"_qs},
        {u"SELECT TOP 10 WITH TIES a FROM t ORDER BY a"_qs, u"SELECT TOP 10 WITH TIES a FROM t ORDER BY a"_qs},
        {u"SELECT TOPIC FROM t"_qs, u"SELECT TOPIC FROM t"_qs},
        {u"SELECT a FROM (SELECT TOP 5 a FROM t) x"_qs, u"SELECT a FROM (SELECT TOP 5 a FROM t) x"_qs},
        {u"SELECT a FROM t WHERE b = 'TOP 5'"_qs, u"SELECT a FROM t WHERE b = 'TOP 5'"_qs},
        {u"UPDATE t SET a = 1"_qs, u"UPDATE t SET a = 1"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        EXPECT_EQ(RewriteForDbms(c.sql, Dbms::SQLite), c.rewritten);
        EXPECT_EQ(RewriteForDbms(c.sql, Dbms::PostgreSQL), c.rewritten);
        // SQL Server understands TOP itself, and for an unknown system nothing is assumed, so both
        // must get the text back unchanged.
        EXPECT_EQ(RewriteForDbms(c.sql, Dbms::SqlServer), c.sql);
        EXPECT_EQ(RewriteForDbms(c.sql, Dbms::Other), c.sql);
    }
}

// ---------------------------------------------------------------------------------------------

// A loopback port on which nothing listens.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in the address is still zero, so bind lets the system choose a free one, and
    // getsockname then writes the chosen number into the same structure.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no loopback socket");
    const int port = ntohs(addr.sin_port);
    ::close(fd);   // bound but never listened: the port refuses connections
    return port;
}

// One connection string that must be refused. The string comes from a function so that its folder,
// file or closed port is set up only when the case runs. Only the start of the description is
// fixed, since the rest may be the driver's own wording.
struct OpenFailure {
    const char* name;
    std::function<QString()> connectString;
    int32_t number;
    QString descriptionStart;
    QString secret;   // must not appear in the description
};

TEST(ConnectionFactory, OnlyTheSchemaToolMayCreateAMissingSqliteFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath(u"neu.db"_qs);
    const QString cs = u"Provider=SQLite;Data Source="_qs + file;
    EXPECT_THROW(QtConnectionFactory().Open(cs), Error);
    // SQLite by itself creates a missing file when opening for writing, so a mistyped path could
    // pass for a new, empty database. The error alone would not show that; the folder has to be
    // looked at too.
    EXPECT_FALSE(QFileInfo::exists(file)) << "a refused open must not leave an empty database behind";
    QtConnectionFactory creating;
    creating.createMissingSqliteFile = true;
    auto c = creating.Open(cs);
    EXPECT_TRUE(QFileInfo::exists(file));
    c->Close();
}

// The file is opened as a URI (read-write, created only for the schema tool): whatever its name
// holds, that very file is opened, as the first open and as every later one, and no other file
// appears beside it.
TEST(ConnectionFactory, ASqliteFileNamedWithAnyCharacterOpensThatFileAndNoOther) {
    QTemporaryDir dir;
    // Each name holds characters with a meaning in a URI, which must be escaped to count as part
    // of the name. Unescaped, "?" would start the options, "#" would cut the name off, "%41" would
    // be read as "A" and "%2e%2E" as "..", the parent folder.
    const QStringList names = {u"a b?mode=rwc&vfs=unix#x%41%.db"_qs, u"Größe ß €;\"'.sqlite"_qs, u"%2e%2E"_qs,
                               u"-_.~ +"_qs};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString file = dir.filePath(name);
        QString quoted = file;
        // The value stands in single quotes with inner ones doubled, so the semicolon and the
        // quotes in the second name do not end it early. The replacement changes the copy; file
        // keeps the real path for later use.
        const QString cs = u"Provider=SQLite;Data Source='"_qs + quoted.replace(u"'"_qs, u"''"_qs) + u"'"_qs;
        EXPECT_THROW(QtConnectionFactory().Open(cs), Error);
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        QtConnectionFactory creating;
        creating.createMissingSqliteFile = true;
        {
            auto c = creating.Open(cs);
            QSqlQuery q(c->Database());
            ASSERT_TRUE(q.exec(u"CREATE TABLE Mark (v TEXT)"_qs)) << q.lastError().text().toStdString();
            ASSERT_TRUE(q.exec(u"INSERT INTO Mark VALUES ('da')"_qs));
            c->Close();
        }
        // Opened without permission to create, so this succeeds only if the file made above is
        // found again under the same name. The row read below shows that it is the same database.
        auto c = QtConnectionFactory().Open(cs);
        // The mark makes the next OpenRecordset open the connection anew before it runs the query,
        // so the path is turned into a URI a second time; the count of 1 below confirms it.
        MarkBroken(c->ConnectionName());   // and once more through the reopen
        auto rs = c->OpenRecordset(u"SELECT v FROM Mark"_qs, 4, 0, 3);
        EXPECT_EQ(rs->Fields()->Item(Value::Text(u"v"_qs))->GetValue().ToText(), u"da"_qs);
        rs->Close();
        EXPECT_EQ(ReopenCount(c->ConnectionName()), 1);
        c->Close();
        QStringList beside = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        // SQLite may keep these two files beside a database in WAL mode, so they are allowed.
        // Whatever else remains besides the name itself would be a file opened under a misread
        // name.
        beside.removeAll(name + u"-wal"_qs);
        beside.removeAll(name + u"-shm"_qs);
        EXPECT_EQ(beside, QStringList{name});
        // The next name begins with the check that the folder is empty, so everything made for
        // this one has to go.
        for (const QString& f : QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
            QFile::remove(dir.filePath(f));
    }
}

TEST(ConnectionFactory, FailuresCarryNumberAndDescriptionButNoPassword) {
    const QString pgHost = qEnvironmentVariable("APP7316_TEST_PG_HOST");
    const QString pgPort = qEnvironmentVariable("APP7316_TEST_PG_PORT");
    const QString open = u"Die Verbindung zur Datenbank konnte nicht hergestellt werden: "_qs;
    ASSERT_FALSE(pgPort.isEmpty()) << "APP7316_TEST_PG_PORT is not set: run the tests through scripts/test.sh";
    const std::vector<OpenFailure> cases = {
        {"missing folder", [] { return u"Provider=SQLite;Data Source=/gibt/es/nicht/a.db"_qs; },
         ErrorNo::DatabaseOpenFailed, u"Der Ordner der Datenbankdatei existiert nicht: /gibt/es/nicht"_qs,
         u"Geheim1"_qs},
        // The folder as Qt cleans it no longer reads as a URI; the known secret goes all the same.
        {"missing folder, a URI with a password",
         [] { return u"Provider=SQLite;Data Source=file://u:Geheim1@/gibt/es/nicht/a.db"_qs; },
         ErrorNo::DatabaseOpenFailed, u"Der Ordner der Datenbankdatei existiert nicht: "_qs, u"Geheim1"_qs},
        {"SQLite, a password key", [] { return u"Provider=SQLite;Data Source=/gibt/es/nicht/a.db;Password=Geheim1"_qs; },
         ErrorNo::NotSupported, u"Der Schlüssel „Password“ einer SQLite-Verbindungszeichenfolge"_qs, u"Geheim1"_qs},
        {"PostgreSQL, the German key", [] { return u"Provider=PostgreSQL;Host=h;Passwort=Geheim1"_qs; },
         ErrorNo::NotSupported, u"Der Schlüssel „Passwort“ einer PostgreSQL-Verbindungszeichenfolge"_qs, u"Geheim1"_qs},
        {"PostgreSQL, a URI as the host",
         [&] { return u"Provider=PostgreSQL;Host=postgresql://u:Geheim1@%1/x;Port=%2"_qs.arg(pgHost, pgPort); },
         ErrorNo::DatabaseOpenFailed, open, u"Geheim1"_qs},
        {"missing file in an existing folder",
         [] {
             // Static, because the string is used after the function has returned: a local folder
             // would be deleted by then and the case would fail for a missing folder instead of a
             // missing file.
             static QTemporaryDir dir;
             return u"Provider=SQLite;Data Source="_qs + dir.filePath(u"vertippt.db"_qs);
         },
         ErrorNo::DatabaseOpenFailed, u"Die Datenbankdatei existiert nicht: "_qs, u"Geheim1"_qs},
        // A missing ';' must not put the password into the description.
        {"port swallowed the password", [] { return u"Provider=PostgreSQL;Host=h;Port=5432 Password=Geheim1"_qs; },
         ErrorNo::DatabaseOpenFailed, open + u"Die Portnummer"_qs, u"Geheim1"_qs},
        {"provider swallowed the password", [] { return u"Provider=PostgreSQL Password=Geheim1;Host=h"_qs; },
         ErrorNo::ProviderUnknown, u"Der Datenbank-Provider"_qs, u"Geheim1"_qs},
        {"unknown provider", [] { return u"Provider=MSDAORA;Data Source=h;Password=Geheim1"_qs; },
         ErrorNo::ProviderUnknown, u"Der Datenbank-Provider „MSDAORA“"_qs, u"Geheim1"_qs},
        {"malformed", [] { return u"Provider=PostgreSQL;Password=\"Geheim1"_qs; }, ErrorNo::ConnectStringMalformed,
         u"Die Verbindungszeichenfolge ist fehlerhaft: "_qs, u"Geheim1"_qs},
        {"blanks only", [] { return u"   "_qs; }, ErrorNo::ProviderUnknown, u"Die Verbindungszeichenfolge "_qs,
         u"Geheim1"_qs},
        {"not a database file",
         [] {
             static QTemporaryDir dir;
             QFile f(dir.filePath(u"kein.db"_qs));
             f.open(QIODevice::WriteOnly);
             // The file exists, so it passes the check for a missing file, but these bytes are no
             // SQLite header. The error must therefore come from SQLite itself, behind the general
             // opening text.
             f.write(QByteArray(4096, 'x'));
             return u"Provider=SQLite;Data Source="_qs + f.fileName();
         },
         ErrorNo::DatabaseOpenFailed, open, u"Geheim1"_qs},
        {"PostgreSQL, closed port",
         [&] {
             return u"Provider=PostgreSQL;Host=%1;Port=%2;Database=x;User ID=u;Password=Geheim1"_qs.arg(pgHost).arg(
                 ClosedPort());
         },
         ErrorNo::DatabaseOpenFailed, open, u"Geheim1"_qs},
        // The server names the user in its message; a password equal to it must be scrubbed there.
        {"PostgreSQL, wrong password",
         [&] {
             return u"Provider=PostgreSQL;Host=%1;Port=%2;Database=app7316test;User ID=app7316;Password=app7316"_qs
                 .arg(pgHost, pgPort);
         },
         ErrorNo::DatabaseOpenFailed, open, u"app7316"_qs},
        {"PostgreSQL, bad port number", [] { return u"Provider=PostgreSQL;Host=h;Port=80x;Password=Geheim1"_qs; },
         ErrorNo::DatabaseOpenFailed, open + u"Die Portnummer „80x“ ist ungültig."_qs, u"Geheim1"_qs},
        {"ODBC, closed port",
         [&] {
             return u"Driver={PostgreSQL Unicode};Server=%1;Port=%2;Database=x;Uid=u;Pwd=Geheim1"_qs.arg(pgHost).arg(
                 ClosedPort());
         },
         ErrorNo::DatabaseOpenFailed, open, u"Geheim1"_qs},
        {"ODBC, wrong password",
         [&] {
             // The braces are ODBC quoting and not part of the password, so it is the bare value
             // that has to be removed from the driver's message.
             return u"Driver={PostgreSQL Unicode};Server=%1;Port=%2;Database=app7316test;Uid=app7316;Pwd={app7316}"_qs
                 .arg(pgHost, pgPort);
         },
         ErrorNo::DatabaseOpenFailed, open, u"app7316"_qs},
        {"ODBC, no driver or data source", [] { return u"Provider=MSDASQL;Database=x;Pwd=Geheim1"_qs; },
         ErrorNo::DatabaseOpenFailed, open, u"Geheim1"_qs},
        // QODBC would take any ".dsn" for a file data source and put FILEDSN= in front.
        {"ODBC, .dsn in a value", [] { return u"Driver={PostgreSQL Unicode};Server=h;Pwd=Geheim1.dsn"_qs; },
         ErrorNo::DatabaseOpenFailed, open + u"Mit dem Qt-ODBC-Treiber darf „.dsn“"_qs, u"Geheim1"_qs},
    };
    // This test does not use the fixture, so it needs its own guard to have Qt's warnings
    // gathered.
    ConnectionWarningGuard guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = c.connectString();
        QString description;
        int32_t options = 0;
        int16_t mode = 0;
        QString extra, connectString = text;
        const int32_t number = ErrorNumberOf(
            [&] { QtConnectionFactory().OpenConnection(connectString, options, mode, extra); }, &description);
        EXPECT_EQ(number, c.number);
        EXPECT_TRUE(description.startsWith(c.descriptionStart)) << description.toStdString();
        EXPECT_GT(description.size(), c.descriptionStart.size() - 1);
        EXPECT_FALSE(description.contains(c.secret)) << description.toStdString();
    }
    EXPECT_EQ(ConnectionWarningGuard::Take(), QStringList());
    // A connection is registered with Qt by name before it is opened, so a refused open has to
    // take its name out again. None with the adapter's prefix may remain after all the failures.
    EXPECT_EQ(QSqlDatabase::connectionNames().filter(u"app7316_db_"_qs), QStringList());
}

// A password with every character that quoting or bracing could get wrong, on both server routes.
TEST(ConnectionFactory, PasswordWithSpecialCharactersReachesTheServer) {
    auto db = test::MakePgDb(false);
    // Roles belong to the whole PostgreSQL server and not to one database, so a random part keeps
    // runs on the same server from colliding. It is also why the role is dropped explicitly at the
    // end.
    const QString role = u"r_"_qs + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString password = u"a;b}c{d= e\"f'g\\h"_qs;
    {
        QSqlQuery q(db->db());
        // The role is set up by the test itself; the password literal is written with its quotes doubled.
        ASSERT_TRUE(q.exec(u"CREATE ROLE %1 LOGIN PASSWORD '%2'"_qs.arg(role, QString(password).replace(u"'"_qs, u"''"_qs))))
            << q.lastError().text().toStdString();
    }
    const QString host = qEnvironmentVariable("APP7316_TEST_PG_HOST");
    const QString port = qEnvironmentVariable("APP7316_TEST_PG_PORT");
    const QString database = db->scalar(u"SELECT current_database()"_qs).toString();
    // In a double-quoted value only the double quote needs care: the part e"f becomes e""f, while
    // the semicolon, braces, equals sign and backslash stand as they are. Both strings below use
    // this form, the ODBC one included.
    const QString quoted = u"\""_qs + QString(password).replace(u"\""_qs, u"\"\""_qs) + u"\""_qs;
    const QStringList strings = {
        u"Provider=PostgreSQL;Host=%1;Port=%2;Database=%3;User ID=%4;Password=%5"_qs.arg(host, port, database, role, quoted),
        u"Driver={PostgreSQL Unicode};Server=%1;Port=%2;Database=%3;Uid=%4;Pwd=%5"_qs.arg(host, port, database, role, quoted),
    };
    for (const QString& s : strings) {
        // The trace is printed when a check fails, so the password is masked before it gets there.
        SCOPED_TRACE(MaskPassword(s).toStdString());
        std::shared_ptr<QtDbConnection> c;
        ASSERT_NO_THROW(c = QtConnectionFactory().Open(s));
        auto rs = c->OpenRecordset(u"SELECT current_user AS U"_qs, 4, 0, 3);
        // Asking the server who is logged in proves that the new role's password was accepted and
        // no other login was used. PostgreSQL folds the alias to a lower-case u, which the lookup
        // finds regardless of case.
        EXPECT_EQ(rs->Fields()->Item(Value::Text(u"U"_qs))->GetValue(), Value::Text(role));
        rs->Close();
        c->Close();
    }
    QSqlQuery(db->db()).exec(u"DROP ROLE %1"_qs.arg(role));
}

// QODBC puts "DSN=" in front of a text without DRIVER= or SERVER=; a data source must still work.
TEST(ConnectionFactory, OdbcDataSourceFromOdbcIni) {
    auto db = test::MakePgDb(false);
    QTemporaryDir dir;
    const QString ini = dir.filePath(u"odbc.ini"_qs);
    {
        // The block ends the file's life, which flushes and closes it, before the ODBC driver
        // manager reads it.
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Lager Test]\nDriver=PostgreSQL Unicode\nServername=%1\nPort=%2\nDatabase=%3\n")
                    .arg(qEnvironmentVariable("APP7316_TEST_PG_HOST"), qEnvironmentVariable("APP7316_TEST_PG_PORT"),
                         db->scalar(u"SELECT current_database()"_qs).toString())
                    .toUtf8());
    }
    const QByteArray savedIni = qgetenv("ODBCINI");
    // unixODBC takes the user's data sources from the file named here, so it must be set before
    // the first open. The guard below restores it even when an ASSERT leaves the test early.
    qputenv("ODBCINI", ini.toLocal8Bit());
    const auto restore = qScopeGuard([&] { qputenv("ODBCINI", savedIni); });
    const QString credentials = u"Uid=%1;Pwd=%2"_qs.arg(qEnvironmentVariable("APP7316_TEST_PG_USER"),
                                                         qEnvironmentVariable("APP7316_TEST_PG_PASSWORD"));
    // The data source is named first, last in braces, and in lower case after a Provider key. The
    // string holds neither server nor database, so a connection that reports PostgreSQL must have
    // found them in the ini file.
    for (const QString& s : {u"DSN=Lager Test;"_qs + credentials, credentials + u";DSN={Lager Test}"_qs,
                             u"Provider=MSDASQL.1;"_qs + credentials + u";dsn=Lager Test"_qs}) {
        SCOPED_TRACE(MaskPassword(s).toStdString());
        std::shared_ptr<QtDbConnection> c;
        ASSERT_NO_THROW(c = QtConnectionFactory().Open(s));
        EXPECT_EQ(c->GetDbms(), Dbms::PostgreSQL);
        c->Close();
    }
}

// An ADO string for SQL Server opens through the SQL Server ODBC driver: FreeTDS (loaded for real from
// the test's odbcinst.ini), or the driver the setting names. Nothing listens on the port.
TEST(ConnectionFactory, SqlServerAdoStringGoesThroughTheNamedOdbcDriver) {
    ASSERT_FALSE(qEnvironmentVariable("ODBCSYSINI").isEmpty()) << "ODBCSYSINI is not set: run the tests through scripts/test.sh";
    QTemporaryDir config;
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // Settings are looked up below this folder on Linux, so the case that stores a driver name
    // leaves the user's own settings alone, and the first case is sure to find none.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", savedConfig); });
    const QString text = u"Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=127.0.0.1,%1;"
                         u"Initial Catalog=Auftraege;User ID=clerk;Password=Geheim1"_qs.arg(ClosedPort());
    struct Case {
        const char* name;
        QString setting;   // empty: none stored
        QString driverSays;
    };
    // The order matters: a stored setting stays for the cases after it, so the default has to be
    // tried first. The text shows who answered: FreeTDS was loaded and tried to connect, while for
    // an unknown driver name the driver manager itself refuses.
    const std::vector<Case> cases = {
        {"FreeTDS by default", QString(), u"[FreeTDS][SQL Server]Unable to connect"_qs},
        {"the driver the setting names", u"Kein solcher Treiber"_qs, u"[unixODBC][Driver Manager]"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.setting.isEmpty())
            WriteSetting(u"Borvane"_qs, u"App7316"_qs, QString::fromLatin1(kSqlServerDriverKey), c.setting);
        QString description;
        EXPECT_EQ(ErrorNumberOf([&] { QtConnectionFactory().Open(text); }, &description), ErrorNo::DatabaseOpenFailed);
        EXPECT_TRUE(description.startsWith(u"Die Verbindung zur Datenbank konnte nicht hergestellt werden: "_qs + c.driverSays))
            << description.toStdString();
        EXPECT_FALSE(description.contains(u"Geheim1"_qs)) << description.toStdString();
    }
    EXPECT_EQ(QSqlDatabase::connectionNames().filter(u"app7316_db_"_qs), QStringList());
}

}  // namespace
}  // namespace app
