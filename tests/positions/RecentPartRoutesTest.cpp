// The values a new position is filled from (the company's latest stored row with the part number)
// read through each route of the rows: the same values, bit for bit, and the same "nothing", on
// SQLite and PostgreSQL; on PostgreSQL nothing prepared stays on the session.
#include "common/Error.h"
#include "components/db/QtDb.h"
#include "components/positions/PositionRows.h"
#include "components/positions/PositionStore.h"
#include "positions/PositionsFixture.h"

#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <cstring>

namespace app::test {
namespace {

// The values as text, doubles by their bits; "nothing" or the failure's number and kind.
QString Shown(const std::optional<RecentPartValues>& v) {
    if (!v) return u"nothing"_qs;
    quint64 bits = 0;
    std::memcpy(&bits, &v->unitPrice, sizeof bits);
    return QStringList{v->description, v->unit, QString::number(bits, 16), QString::number(v->typeId),
                       QString::number(v->productClass), v->description.isNull() || v->unit.isNull() ? u"null"_qs : u""_qs}
        .join(u'|');
}

class RecentPartRoutes : public PositionsBase, public ::testing::TestWithParam<Dbms> {
protected:
    void SetUp() override {
        open(GetParam());
        connection_ = QtConnectionFactory().Open(db_->connectString());
    }
    void TearDown() override {
        connection_->Close();
        connection_.reset();
        close();
    }
    QString nativeRoute() const { return GetParam() == Dbms::SQLite ? u"sqlite"_qs : u"pg"_qs; }
    // What the store on the route reads for the part number; a failure as its kind and code.
    QString Read(const QString& route, const QString& part, int32_t company = kCompany) {
        PositionStore store(connection_->ConnectionName(), GetParam(), route);
        EXPECT_EQ(store.route(), route);
        try {
            const QString shown = Shown(store.readRecent(company, part));
            if (!part.isEmpty()) {
                EXPECT_EQ(LastPositionRouteForTests(), route) << "the route's own read ran";
            }
            return shown;
        } catch (const Error& e) {
            return QStringLiteral("error %1: %2").arg(e.Number()).arg(KindAndCode(e.Description()));
        }
    }
    std::shared_ptr<QtDbConnection> connection_;
};

TEST_P(RecentPartRoutes, EachRouteGivesTheLatestRowsValuesOrNothing) {
    insertRow(815, u"K1"_qs, {u"Art"_qs, 10, u"P-1"_qs, 0.1, 1, u"Stk"_qs, 1, u"älter"_qs});
    // The latest of the company's rows, of another order: it wins.
    insertRow(816, u"K2"_qs, {u"Art"_qs, 2147483647, u"P-1"_qs, 0.3333333333333333, 2, u"Größe ß €"_qs, -2147483648,
                              u"neuer 😀𝄞 a'b\"c\\d"_qs});
    // Another company's later row with the same part number is not this company's.
    insertRow(900, u"K3"_qs, {u"Art"_qs, 10, u"P-1"_qs, 5, 1, u"h"_qs, 1, u"fremd"_qs}, 13);
    insertRow(815, u"K4"_qs, {u""_qs, 0, u"a'b; DROP TABLE App7316Position"_qs, 1e308, 0, u""_qs, 0, u""_qs});
    insertRow(815, u"K5"_qs, {u"Lohn"_qs, 3, u"-0"_qs, -0.0, 0, u"h"_qs, 2, u"\t"_qs});
    struct Case {
        const char* name;
        QString part;
        int32_t company;
        bool found;
    };
    const Case cases[] = {
        {"the latest of two rows", u"P-1"_qs, kCompany, true},
        {"the other company's own", u"P-1"_qs, 13, true},
        {"a quote and a semicolon are a value", u"a'b; DROP TABLE App7316Position"_qs, kCompany, true},
        {"a negative zero price", u"-0"_qs, kCompany, true},
        {"no such part", u"P-2"_qs, kCompany, false},
        {"another case", u"p-1"_qs, kCompany, false},
        {"a trailing blank", u"P-1 "_qs, kCompany, false},
        {"a company without rows", u"P-1"_qs, 77, false},
        {"no part number", u""_qs, kCompany, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString viaQt = Read(u"qt"_qs, c.part, c.company);
        EXPECT_EQ(viaQt != u"nothing", c.found) << viaQt.toStdString();
        EXPECT_FALSE(viaQt.startsWith(u"error")) << viaQt.toStdString();
#if APP7316_NATIVE_DB
        EXPECT_EQ(Read(nativeRoute(), c.part, c.company), viaQt);
#endif
    }
    EXPECT_TRUE(Read(u"qt"_qs, u"P-1"_qs).contains(u"neuer 😀𝄞 a'b\"c\\d"_qs));
    EXPECT_EQ(db_->scalar(u"SELECT COUNT(*) FROM App7316Position"_qs).toInt(), 5);
}

#if APP7316_NATIVE_DB
TEST_P(RecentPartRoutes, FailsAndRefusesAsTheQtSqlRoute) {
    insertRow(815, u"K1"_qs, {u"Art"_qs, 10, u"P-1"_qs, 1, 1, u"Stk"_qs, 1, u"x"_qs});
    {
        SCOPED_TRACE("a type number outside 32 bits: nothing to fill from");
        if (GetParam() == Dbms::PostgreSQL) db_->exec(u"ALTER TABLE App7316Position ALTER COLUMN PosTypeId TYPE BIGINT"_qs);
        insertRow(815, u"K2"_qs, {u"Art"_qs, 10, u"P-big"_qs, 1, 1, u"Stk"_qs, 1, u"x"_qs});
        db_->exec(u"UPDATE App7316Position SET PosTypeId = 4294967296 WHERE PosPartNumber = 'P-big'"_qs);
        EXPECT_EQ(Read(u"qt"_qs, u"P-big"_qs), u"nothing"_qs);
        EXPECT_EQ(Read(nativeRoute(), u"P-big"_qs), u"nothing"_qs);
    }
    {
        SCOPED_TRACE("a missing column: the store's German text and the code");
        db_->exec(u"ALTER TABLE App7316Position RENAME COLUMN PosUnit TO PosUnitOld"_qs);
        const QString viaQt = Read(u"qt"_qs, u"P-1"_qs);
        EXPECT_TRUE(viaQt.startsWith(u"error")) << viaQt.toStdString();
        EXPECT_TRUE(viaQt.contains(u"Die Werte zur Teilenummer konnten nicht gelesen werden."_qs)) << viaQt.toStdString();
        EXPECT_EQ(Read(nativeRoute(), u"P-1"_qs), viaQt);
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Dbms, RecentPartRoutes, ::testing::Values(Dbms::SQLite, Dbms::PostgreSQL), DbmsParamName);

#if APP7316_NATIVE_DB
// A transaction-pooling PgBouncer hands the session's server connection to other clients after
// each transaction: a statement prepared by name would be found (or missed) by another clerk. The
// fill's read, the read that settles a save whose answer was lost and whether the order is listed
// (the open's fallback for another schema's columns) prepare nothing.
TEST_F(PgPositionsTest, TheClerksReadsLeaveNoPreparedStatementOnTheSession) {
    const std::unique_ptr<TestDb>& db = db_;
    db->exec(u"INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosPartNumber, PosDescription) "
             u"VALUES (12, 815, 'K1', 'P-1', 'gefunden')"_qs);
    const int32_t stored = db->scalar(u"SELECT MAX(PosRecordId) FROM App7316Position"_qs).toInt();
    const auto c = QtConnectionFactory().Open(db->connectString());
    QSqlQuery q(c->Database());
    ASSERT_TRUE(q.exec(u"SELECT pg_backend_pid()"_qs) && q.next());
    const int pid = q.value(0).toInt();
    q.finish();
    PositionStore store(c->ConnectionName(), Dbms::PostgreSQL, u"pg"_qs);
    const auto nothingPrepared = [&] {
        // Seen from another session: the clerk's last statement was no DEALLOCATE of a prepared one.
        const QString last = db->scalar(QStringLiteral("SELECT query FROM pg_stat_activity WHERE pid = %1").arg(pid)).toString();
        EXPECT_FALSE(last.contains(u"DEALLOCATE"_qs, Qt::CaseInsensitive)) << last.toStdString();
        EXPECT_FALSE(last.contains(u"PREPARE"_qs, Qt::CaseInsensitive)) << last.toStdString();
        ASSERT_TRUE(q.exec(u"SELECT COUNT(*) FROM pg_prepared_statements"_qs) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 0);
        q.finish();
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::optional<RecentPartValues> v = store.readRecent(12, u"P-1"_qs);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->description, u"gefunden"_qs);
        EXPECT_EQ(LastPositionRouteForTests(), u"pg"_qs);
        nothingPrepared();
        std::vector<int32_t> found;
        store.reading([&] { found = store.storedIds({12, 815}, {stored + 1, stored, stored + 7}, u"Prüfen:"_qs); });
        EXPECT_EQ(found, std::vector<int32_t>{stored});
        nothingPrepared();
        bool listed = false;
        store.reading([&] { listed = store.orderExists({12, 815}, u"Prüfen:"_qs); });
        EXPECT_TRUE(listed);
        nothingPrepared();
        store.reading([&] { listed = store.orderExists({12, 999}, u"Prüfen:"_qs); });
        EXPECT_FALSE(listed);
    }
    c->Close();
}
#endif

}  // namespace
}  // namespace app::test
