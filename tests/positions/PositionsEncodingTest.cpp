// PostgreSQL databases of another encoding than UTF-8, on QPSQL and psqlODBC, through connections the
// factory opened as the program does: a character the encoding cannot hold is refused before anything
// is sent, naming the row, the field and the character; what it holds is stored exactly and read back
// equal; a reopened connection learns the encoding anew.
#include "PositionsFixture.h"

#include "components/db/QtDb.h"
#include "components/db/Reconnect.h"
#include "components/db/WriteTransaction.h"
#include <QSqlError>
#include <QSqlQuery>

namespace app::test {
namespace {

enum class Route { Qpsql, Odbc };

const PosValues kValid{"EigenerKey", 10, "S-8", 0.25, 100, "Stk", 1, "Schraube M8"};

int gWriteSteps = 0;   // steps of write transactions begun: none may begin for a refused save

class EncodingTest : public PositionsBase {
protected:
    void openOn(Route route, const QString& encoding) {
        open(Dbms::PostgreSQL, encoding);
        route_ = route;
        conn_ = connect(*db_);
        SetWriteStepHookForTests([] { ++gWriteSteps; });
        gWriteSteps = 0;
    }
    void TearDown() {
        SetWriteStepHookForTests(nullptr);
        sets_.clear();
        if (conn_) conn_->Close();
        conn_.reset();
        close();
    }
    std::shared_ptr<QtDbConnection> connect(const TestDb& db) {
        return QtConnectionFactory().Open(route_ == Route::Odbc ? OdbcConnectStringFor(db) : db.connectString());
    }
    // A component on the route's connection, loaded.
    AdditionalPositionsPtr onRoute() {
        auto set = on(QSqlDatabase::database(conn_->ConnectionName(), false));
        EXPECT_EQ(set->LoadPositions(), 0);
        return set;
    }
    int rowCount() const { return db_->scalar(QStringLiteral("SELECT COUNT(*) FROM App7316Position")).toInt(); }
    // The characters the database holds, as the server itself gives them in UTF-8.
    QByteArray heldAsUtf8(const char* column) const {
        return db_->scalar(QStringLiteral("SELECT convert_to(%1, 'UTF8') FROM App7316Position").arg(QLatin1String(column)))
            .toByteArray();
    }
    void clearPositions() const {
        db_->exec(QStringLiteral("DELETE FROM App7316Position"));
        db_->exec(QStringLiteral("DELETE FROM App7316PositionVersion"));
    }
    // Refused by the check with code 1106, before a write began; the text names row, field, character.
    void expectRefused(AdditionalPositions& set, const QString& field, const QString& shown, const QString& encoding) {
        gWriteSteps = 0;
        const int32_t code = set.ValidatePositions();
        ASSERT_EQ(code, PosCode::Unstorable);
        const QString text = set.ErrorText(code);
        for (const QString& part : {QStringLiteral("Position 1"), QStringLiteral("\"%1\"").arg(field), shown, encoding})
            EXPECT_TRUE(text.contains(part)) << text.toStdString() << " lacks " << part.toStdString();
        EXPECT_EQ(set.SavePositions(), PosCode::Unstorable);
        EXPECT_EQ(set.ErrorText(PosCode::Unstorable), text);
        EXPECT_EQ(gWriteSteps, 0) << "a write began";
        EXPECT_EQ(rowCount(), 0);
    }

    Route route_ = Route::Qpsql;
    std::shared_ptr<QtDbConnection> conn_;
};

std::string RouteName(Route r) { return r == Route::Odbc ? "psqlODBC" : "QPSQL"; }
std::string SingleByteName(const ::testing::TestParamInfo<std::tuple<Route, const char*>>& i) {
    return RouteName(std::get<0>(i.param)) + "_" + std::get<1>(i.param);
}
std::string OtherName(const ::testing::TestParamInfo<Route>& i) { return RouteName(i.param); }

// ---------------------------------------------------------------------------------------------

class SingleByteTest : public EncodingTest, public ::testing::TestWithParam<std::tuple<Route, const char*>> {
protected:
    void SetUp() override { openOn(std::get<0>(GetParam()), QString::fromLatin1(std::get<1>(GetParam()))); }
    void TearDown() override { EncodingTest::TearDown(); }
};

struct TextCase {
    const char* name;
    void (Position::*set)(const QString&);
    const char* field;
    QString text;
    QString win1252, latin1;   // what the refusal shows of the character; empty: stored
};

QString C1AndUpperHalf() {
    QString s;
    for (char16_t c = 0x80; c <= 0xFF; ++c) s += QChar(c);
    return s;
}

std::vector<TextCase> TextCases() {
    const QString win1252Only = QStringLiteral("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
    return {
        {"emoji", &Position::SetDescription, "Bezeichnung", QStringLiteral("Team 😀"), QStringLiteral("\"😀\" (U+1F600)"),
         QStringLiteral("\"😀\" (U+1F600)")},
        {"Cyrillic", &Position::SetDescription, "Bezeichnung", QStringLiteral("Болт"), QStringLiteral("\"Б\" (U+0411)"),
         QStringLiteral("\"Б\" (U+0411)")},
        {"euro sign", &Position::SetDescription, "Bezeichnung", QStringLiteral("Größe €"), QString(),
         QStringLiteral("\"€\" (U+20AC)")},
        {"the 27 characters of WIN1252's 0x80-0x9F", &Position::SetPartNumber, "Teile-Nr.", win1252Only, QString(),
         QStringLiteral("\"€\" (U+20AC)")},
        // Controls are named by their code only: they show nothing by themselves.
        {"Latin-1's controls and upper half", &Position::SetDescription, "Bezeichnung", C1AndUpperHalf(),
         QStringLiteral("U+0080"), QString()},
        {"combining accent", &Position::SetDescription, "Bezeichnung", QStringLiteral("Cafe\u0301"),
         QStringLiteral("U+0301"), QStringLiteral("U+0301")},
        {"unit cubed", &Position::SetUnit, "Einheit", QStringLiteral("m³"), QString(), QString()},
        {"unit square metre sign", &Position::SetUnit, "Einheit", QStringLiteral("㎡"), QStringLiteral("\"㎡\" (U+33A1)"),
         QStringLiteral("\"㎡\" (U+33A1)")},
    };
}

TEST_P(SingleByteTest, RefusedBeforeAnythingIsSentOrStoredExactly) {
    const QString encoding = QString::fromLatin1(std::get<1>(GetParam()));
    for (const TextCase& c : TextCases()) {
        SCOPED_TRACE(c.name);
        clearPositions();
        auto set = onRoute();
        const PositionPtr p = set->Positions().Add(QStringLiteral("Pos1"));
        Assign(*p, kValid);
        ((*p).*c.set)(c.text);
        const QString shown = encoding == u"WIN1252" ? c.win1252 : c.latin1;
        if (!shown.isEmpty()) {
            expectRefused(*set, QString::fromUtf8(c.field), shown, encoding);
            continue;
        }
        ASSERT_EQ(set->ValidatePositions(), 0) << set->ErrorText(set->ValidatePositions()).toStdString();
        ASSERT_EQ(set->SavePositions(), 0) << set->ErrorText(PosCode::Unstorable).toStdString();
        const PosValues mine = ValuesOf(*p);
        ASSERT_EQ(storedValues(), std::vector<PosValues>{mine});
        const char* column = c.set == &Position::SetUnit         ? "PosUnit"
                             : c.set == &Position::SetPartNumber ? "PosPartNumber"
                                                                 : "PosDescription";
        EXPECT_EQ(heldAsUtf8(column), c.text.toUtf8()) << "the database holds these very characters";
        EXPECT_EQ(ValuesOf(*onRoute()->Positions().Items()[0]), mine) << "read back on the route";
        EXPECT_EQ(ValuesOf(*loaded()->Positions().Items()[0]), mine) << "read back through QPSQL";
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, SingleByteTest,
                         ::testing::Combine(::testing::Values(Route::Qpsql, Route::Odbc),
                                            ::testing::Values("WIN1252", "LATIN1")),
                         SingleByteName);

// ---------------------------------------------------------------------------------------------

class OtherEncodingTest : public EncodingTest, public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override { route_ = GetParam(); }
    void TearDown() override { EncodingTest::TearDown(); }
};

// SQL_ASCII keeps the bytes it is sent: every character comes back, and its columns count bytes.
TEST_P(OtherEncodingTest, SqlAsciiKeepsEveryCharacterAndCountsBytes) {
    openOn(GetParam(), QStringLiteral("SQL_ASCII"));
    auto set = onRoute();
    const PositionPtr p = set->Positions().Add(QStringLiteral("Pos1"));
    Assign(*p, kValid);
    p->SetDescription(QStringLiteral("Team 😀 Болт Größe €"));
    p->SetPartNumber(QString(25, QChar(u'ä')));   // 50 bytes
    ASSERT_EQ(set->ValidatePositions(), 0);
    ASSERT_EQ(set->SavePositions(), 0);
    EXPECT_EQ(db_->scalar(QStringLiteral("SELECT CAST(PosDescription AS bytea) FROM App7316Position")).toByteArray(),
              p->Description().toUtf8());
    EXPECT_EQ(ValuesOf(*onRoute()->Positions().Items()[0]), ValuesOf(*p));

    clearPositions();
    gWriteSteps = 0;
    set = onRoute();
    const PositionPtr q = set->Positions().Add(QStringLiteral("Pos1"));
    Assign(*q, kValid);
    q->SetPartNumber(QString(25, QChar(u'ä')) + QStringLiteral("x"));   // 26 characters, 51 bytes
    ASSERT_EQ(set->ValidatePositions(), PosCode::TooLong);
    const QString text = set->ErrorText(PosCode::TooLong);
    for (const char* part : {"Position 1", "\"Teile-Nr.\"", "51 Byte", "50 Byte", "SQL_ASCII"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << text.toStdString();
    EXPECT_EQ(set->SavePositions(), PosCode::TooLong);
    EXPECT_EQ(gWriteSteps, 0);
    EXPECT_EQ(rowCount(), 0);
}

// An encoding whose characters are not known here: the server decides, and its refusal is code 1106
// in German, with nothing stored.
TEST_P(OtherEncodingTest, TheServersRefusalWhereTheEncodingIsNotKnownHere) {
    openOn(GetParam(), QStringLiteral("EUC_JP"));
    auto set = onRoute();
    const PositionPtr p = set->Positions().Add(QStringLiteral("Pos1"));
    Assign(*p, kValid);
    p->SetDescription(QStringLiteral("Болт"));
    ASSERT_EQ(set->SavePositions(), 0);
    EXPECT_EQ(ValuesOf(*onRoute()->Positions().Items()[0]), ValuesOf(*p));
    EXPECT_EQ(heldAsUtf8("PosDescription"), QStringLiteral("Болт").toUtf8());

    const QStringList before = snapshot();
    p->SetDescription(QStringLiteral("Team 😀"));
    Assign(*set->Positions().Add(QStringLiteral("Pos2")), kValid);   // a new row beside the changed one
    ASSERT_EQ(set->ValidatePositions(), 0);
    ASSERT_EQ(set->SavePositions(), PosCode::Unstorable);
    const QString text = set->ErrorText(PosCode::Unstorable);
    for (const char* part : {"Zeichen", "EUC_JP", "nichts gespeichert"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << text.toStdString();
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(set->HasUnsavedChanges());
}

// A connection opened again may reach another database: its encoding is learnt anew.
TEST_P(OtherEncodingTest, AReopenedConnectionLearnsTheEncodingAnew) {
    openOn(GetParam(), QStringLiteral("WIN1252"));
    std::unique_ptr<TestDb> latin1 = MakePgDbWithEncoding(QStringLiteral("LATIN1"));
    Seed(*latin1);
    auto set = onRoute();
    const PositionPtr p = set->Positions().Add(QStringLiteral("Pos1"));
    Assign(*p, kValid);
    p->SetDescription(QStringLiteral("Größe €"));
    ASSERT_EQ(set->ValidatePositions(), 0);

    // The two databases swap names while every session on them is ended.
    const QString a = db_->scalar(QStringLiteral("SELECT current_database()")).toString();
    const QString b = latin1->scalar(QStringLiteral("SELECT current_database()")).toString();
    {
        const PgServerAddress server = TestPgServer();
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), UniqueConnectionName("swap"));
        admin.setHostName(server.host);
        admin.setPort(server.port);
        admin.setUserName(server.user);
        admin.setPassword(server.password);
        admin.setDatabaseName(server.database);
        ASSERT_TRUE(admin.open()) << admin.lastError().text().toStdString();
        QSqlQuery q(admin);
        // Waits (up to 10 s) until each session has ended.
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT bool_and(pg_terminate_backend(pid, 10000)) FROM pg_stat_activity "
                                          "WHERE datname IN ('%1', '%2')")
                               .arg(a, b)));
        for (const QString& sql : {QStringLiteral("ALTER DATABASE %1 RENAME TO %1_x").arg(a),
                                   QStringLiteral("ALTER DATABASE %1 RENAME TO %2").arg(b, a),
                                   QStringLiteral("ALTER DATABASE %1_x RENAME TO %2").arg(a, b)})
            ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        q = QSqlQuery();
        const QString name = admin.connectionName();
        admin.close();
        admin = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    QSqlDatabase fixture = db_->db();   // its session was ended too: now on the LATIN1 database
    fixture.close();
    ASSERT_TRUE(fixture.open());
    // psqlODBC reports the first statement on a session the server ended as HY000, told apart from a
    // failed statement only by the next one (08S01): here the connection is known to be gone.
    if (GetParam() == Route::Odbc) MarkBroken(conn_->ConnectionName());

    expectRefused(*set, QStringLiteral("Bezeichnung"), QStringLiteral("\"€\" (U+20AC)"), QStringLiteral("LATIN1"));
    EXPECT_EQ(ReopenCount(conn_->ConnectionName()), 1);
    p->SetDescription(QStringLiteral("Größe"));
    ASSERT_EQ(set->SavePositions(), 0);
    EXPECT_EQ(db_->scalar(QStringLiteral("SELECT current_setting('server_encoding')")).toString(), "LATIN1");
    EXPECT_EQ(heldAsUtf8("PosDescription"), QStringLiteral("Größe").toUtf8());
}

INSTANTIATE_TEST_SUITE_P(Routes, OtherEncodingTest, ::testing::Values(Route::Qpsql, Route::Odbc),
                         OtherName);

}  // namespace
}  // namespace app::test
