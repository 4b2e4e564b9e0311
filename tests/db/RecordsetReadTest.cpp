// Reads of the recordset on SQLite: every column read the same by FieldValue and by Fields, Item
// and GetValue (value or error), failures at the prepare and at a later step, and the reopening
// after a connection found broken.
#include "common/Error.h"
#include "components/db/QtDb.h"
#include "components/db/Reconnect.h"
#include "support/TestDb.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace app {
namespace {

struct Outcome {
    std::vector<std::vector<Value>> rows;
    std::optional<int> errorNumber;
    QString errorText;
    int reopened = 0;
};

// Runs the query and reads the named columns of every row (a name that is absent reads as the error).
Outcome Read(QtDbConnection& c, const QString& sql, const QStringList& columns) {
    Outcome o;
    const int before = ReopenCount(c.ConnectionName());
    try {
        auto rs = c.OpenRecordset(sql, 4, 0, 3);
        for (; !rs->IsEOF(); rs->MoveNext()) {
            std::vector<Value> row;
            for (const QString& column : columns) {
                // The one-call read gives the same value or the same error as Fields, Item, GetValue.
                std::optional<Value> direct;
                QString directError;
                try {
                    direct = rs->FieldValue(column);
                } catch (const Error& e) {
                    directError = QString::number(e.Number()) + u' ' + e.Description();
                }
                try {
                    row.push_back(rs->Fields()->Item(Value::Text(column))->GetValue());
                } catch (const Error& e) {
                    EXPECT_EQ(directError, QString::number(e.Number()) + u' ' + e.Description());
                    throw;
                }
                EXPECT_EQ(direct, row.back());
            }
            o.rows.push_back(std::move(row));
        }
        rs->Close();
    } catch (const Error& e) {
        o.errorNumber = e.Number();
        o.errorText = e.Description();
    }
    o.reopened = ReopenCount(c.ConnectionName()) - before;
    return o;
}

class SqliteRecordsetRead : public testing::Test {
protected:
    void SetUp() override {
        db_ = test::MakeSqliteDb(false);
        db_->exec(u"CREATE TABLE Mixed (Id INTEGER PRIMARY KEY, V)"_qs);
        db_->exec(u"INSERT INTO Mixed VALUES (1, NULL), (2, ''), (3, 'Größe ß €'), (4, 42), (5, -0.5), "
                  u"(6, X'00FF'), (7, '2024-03-01 08:30'), (8, '2024-02-30')"_qs);
        conn_ = QtConnectionFactory().Open(db_->connectString());
    }
    void TearDown() override { conn_->Close(); }
    std::unique_ptr<test::TestDb> db_;
    std::shared_ptr<QtDbConnection> conn_;
};

TEST_F(SqliteRecordsetRead, EachColumnReadsTheSameByEitherWay) {
    struct Case {
        QString sql;
        QStringList columns;
        bool fails = false;
    };
    const QString longText = QString(100000, u'x') + u"ü"_qs;
    const std::vector<Case> cases = {
        {u"SELECT Id, V FROM Mixed ORDER BY Id"_qs, {u"Id"_qs, u"V"_qs, u"id"_qs, u"v"_qs}},
        {u"SELECT NULL AS a, '' AS b, ' ' AS c"_qs, {u"a"_qs, u"b"_qs, u"c"_qs}},
        {u"SELECT '"_qs + longText + u"' AS t"_qs, {u"t"_qs}},
        {u"SELECT '😀𝄞 ü ' || char(65536) || char(1114111) AS t"_qs, {u"t"_qs}},
        {u"SELECT CAST(X'610062' AS TEXT) AS nul, CAST(X'C328' AS TEXT) AS bad, CAST(X'EDA080' AS TEXT) AS sur, "
         u"CAST(X'EFBBBF41' AS TEXT) AS bom, CAST(X'EFBB' AS TEXT) AS half, X'EFBBBF41' AS blob, X'' AS noblob, CAST(X'FFFE' AS TEXT) AS ff"_qs,
         {u"nul"_qs, u"bad"_qs, u"sur"_qs, u"bom"_qs, u"half"_qs, u"blob"_qs, u"noblob"_qs, u"ff"_qs}},
        {u"SELECT 9223372036854775807 AS a, -9223372036854775808 AS b, 9007199254740993 AS c, 0 AS d, -1 AS e"_qs,
         {u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs, u"e"_qs}},
        {u"SELECT 1e308 AS a, -0.0 AS b, 4.9e-324 AS c, 0.1 AS d, 1e999 AS e, -1e999 AS f"_qs,
         {u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs, u"e"_qs, u"f"_qs}},
        {u"SELECT '2024-03-01' AS d, '2024-03-01T08:30:15.5' AS t, '2024-03-01 8:30' AS x"_qs,
         {u"d"_qs, u"t"_qs, u"x"_qs}},
        {u"SELECT 1 AS \"a\"\"b\", 2 AS A, 3 AS a"_qs, {u"ab"_qs, u"A"_qs, u"a"_qs}},
        {u"SELECT TOP 3 Id FROM Mixed ORDER BY Id DESC"_qs, {u"Id"_qs}},
        {u"SELECT Id FROM Mixed WHERE Id < 0"_qs, {u"Id"_qs}},   // zero rows
        {u"SELECT Id FROM Mixed"_qs, {u"Nope"_qs}, true},             // a column that is not there
        {u"SELEC Id FROM Mixed"_qs, {}, true},                        // syntax error
        {u"SELECT Id FROM Missing"_qs, {}, true},
        {u"SELECT 1 AS a; SELECT 2 AS b"_qs, {u"a"_qs}, true},
        {u"SELECT 1 AS a;  "_qs, {u"a"_qs}},
        {u"   "_qs, {}, true},
        {u"-- nothing"_qs, {}, true},
        {u"UPDATE Mixed SET V = V WHERE Id < 0"_qs, {}},         // no result set
        // Fails at the step, on the first row and on a later one.
        {u"SELECT abs(-9223372036854775807 - 1) AS a"_qs, {u"a"_qs}, true},
        {u"SELECT CASE WHEN Id < 3 THEN Id ELSE abs(-9223372036854775807 - 1) END AS a FROM Mixed ORDER BY Id"_qs,
         {u"a"_qs}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.left(80).toStdString());
        const Outcome o = Read(*conn_, c.sql, c.columns);
        EXPECT_EQ(o.errorNumber.has_value(), c.fails) << o.errorText.toStdString();
        EXPECT_EQ(o.reopened, 0);
    }
}

TEST_F(SqliteRecordsetRead, AReadAfterTheConnectionWasClosedUnderneathIsTheSame) {
    // The named connection closed behind the component's back: found broken, opened again, read again.
    {
        QtDbConnection* c = conn_.get();
        QSqlDatabase db = c->Database();
        db.close();
        const Outcome o = Read(*c, u"SELECT Id FROM Mixed WHERE Id = 3"_qs, {u"Id"_qs});
        EXPECT_EQ(o.rows, (std::vector<std::vector<Value>>{{Value::Number(3)}}));
        EXPECT_FALSE(o.errorNumber);
    }
}

TEST_F(SqliteRecordsetRead, AnOpenRecordsetDoesNotKeepTheConnectionFromBeingOpenedAgain) {
    {
        QtDbConnection* c = conn_.get();
        auto open = c->OpenRecordset(u"SELECT Id FROM Mixed ORDER BY Id"_qs, 4, 0, 3);
        // A failed step is the statement's own failure: nothing is opened again, and the open
        // recordset reads on.
        const Outcome failed = Read(*c, u"SELECT abs(-9223372036854775807 - 1) AS a"_qs, {u"a"_qs});
        EXPECT_TRUE(failed.errorNumber);
        EXPECT_EQ(failed.reopened, 0);
        EXPECT_NO_THROW(open->MoveNext());
        // Found broken (a file that could not be read): opened again at once for the next read,
        // which reads on the new handle; the old one was closed (a statement left on it would have
        // kept it open, and its read lock with it).
        MarkBroken(c->ConnectionName());
        const Outcome again = Read(*c, u"SELECT count(*) AS n FROM Mixed"_qs, {u"n"_qs});
        EXPECT_EQ(again.rows, (std::vector<std::vector<Value>>{{Value::Number(8)}}));
        EXPECT_EQ(again.reopened, 1);
        EXPECT_THROW(
            {
                open->MoveNext();
                open->MoveNext();
            },
            Error);
        EXPECT_TRUE(c->Database().lastError().text().isEmpty()) << c->Database().lastError().text().toStdString();
    }
}

TEST_F(SqliteRecordsetRead, ARecordsetOfAClosedConnectionRefusesItsRows) {
    {
        QtDbConnection* c = conn_.get();
        auto rs = c->OpenRecordset(u"SELECT Id FROM Mixed ORDER BY Id"_qs, 4, 0, 3);
        auto field = rs->Fields()->Item(Value::Text(u"Id"_qs));
        EXPECT_EQ(field->GetValue(), Value::Number(1));
        rs->MoveNext();
        EXPECT_EQ(field->GetValue(), Value::Number(2));   // a field follows the current row
        c->Close();
        EXPECT_THROW(field->GetValue(), Error);
        EXPECT_THROW(rs->FieldValue(u"Id"_qs), Error);
        EXPECT_THROW(rs->MoveNext(), Error);
    }
}

}  // namespace
}  // namespace app
