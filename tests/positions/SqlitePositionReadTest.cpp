// The load of an order's positions on SQLite through the connection's own sqlite3 handle gives
// exactly what the Qt SQL path gives: the same rows and values (also what another program stored:
// NULLs, other storage classes, invalid UTF-8), the same failures (number and text), the same busy
// refusal after the busy timeout and the same reopening.
#include "common/Error.h"
#include "components/db/QtDb.h"
#include "components/db/Reconnect.h"
#include "components/positions/PositionCodes.h"
#include "components/positions/PositionStore.h"
#include "positions/PositionsFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <cstring>

namespace app::test {
namespace {

struct Loaded {
    QStringList rows;   // every field of each row; doubles by their bits, texts by their UTF-16
    std::optional<int> errorNumber;
    QString errorText;
    std::optional<int32_t> refusal;
    int reopened = 0;
    int runs = 0;   // how many times the reads ran
    bool operator==(const Loaded& o) const {
        return rows == o.rows && errorNumber == o.errorNumber && KindAndCode(errorText) == KindAndCode(o.errorText) &&
               refusal == o.refusal && reopened == o.reopened && runs == o.runs;
    }
};

void PrintTo(const Loaded& l, std::ostream* os) {
    *os << l.rows.join(u"\n  ").toStdString();
    if (l.errorNumber) *os << "\n  error " << *l.errorNumber << ' ' << l.errorText.toStdString();
    if (l.refusal) *os << "\n  refusal " << *l.refusal;
    *os << "\n  reopened " << l.reopened << ", ran " << l.runs;
}

QString Bits(double d) {
    quint64 b = 0;
    std::memcpy(&b, &d, sizeof b);
    return QString::number(b, 16);
}

// The exact UTF-16 (a U+FFFD and a dropped BOM must show), and whether the text is null.
QString Exact(const QString& s) {
    QString out = s.isNull() ? u"null:"_qs : u"text:"_qs;
    for (QChar c : s) out += QString::number(c.unicode(), 16) + u' ';
    return out;
}

Loaded Load(const QString& connection, bool native, int32_t order = kOrder) {
    PositionStore store(connection, Dbms::SQLite, native ? u"sqlite"_qs : u"qt"_qs);
    EXPECT_EQ(store.route(), native ? u"sqlite"_qs : u"qt"_qs);
    Loaded l;
    const int before = ReopenCount(connection);
    try {
        store.reading([&] {
            ++l.runs;
            l.rows.clear();
            store.readRows({kCompany, order}, QStringLiteral("Laden:"), [&](int32_t id, PositionData&& d) {
                l.rows << QStringList{QString::number(id), Exact(d.key), Exact(d.keyKind), QString::number(d.typeId),
                                      Exact(d.partNumber), Bits(d.unitPrice), Bits(d.quantity), Exact(d.unit),
                                      QString::number(d.productClass), Exact(d.description)}
                              .join(u'|');
            });
        });
    } catch (const Error& e) {
        l.errorNumber = e.Number();
        l.errorText = e.Description();
    } catch (const PositionRefusal& r) {
        l.refusal = r.code;
    }
    l.reopened = ReopenCount(connection) - before;
    return l;
}

const PosValues kPlain{u""_qs, 10, u""_qs, 0, 0, u""_qs, 1, u""_qs};

class SqlitePositionRead : public PositionsBase, public ::testing::Test {
protected:
    void SetUp() override {
        open(Dbms::SQLite);
        connection_ = QtConnectionFactory().Open(db_->connectString());
    }
    void TearDown() override {
        connection_->Close();
        connection_.reset();
        close();
    }
    QString name() const { return connection_->ConnectionName(); }
    // Both paths on the same rows; the Qt SQL path must load (or fail) as `fails` says.
    Loaded ExpectSame(bool fails, int32_t order = kOrder) {
        Loaded viaQt = Load(name(), false, order);
        EXPECT_EQ(viaQt.errorNumber.has_value(), fails) << viaQt.errorText.toStdString();
        // Where the routes differ on purpose: Qt SQL drops the byte order mark that starts a BLOB's
        // text; the native route keeps every character stored.
        for (QString& row : viaQt.rows)
            if (row.startsWith(u"12|"_qs) && row.endsWith(u"|text:4d 75 "_qs)) row.replace(row.size() - 6, 6, u"feff 4d 75 "_qs);
        EXPECT_EQ(Load(name(), true, order), viaQt);
        return viaQt;
    }
    // Another program's table: no column types, no constraints, so every storage class stays as stored.
    void UntypedTable() {
        db_->exec(u"DROP TABLE App7316Position"_qs);
        db_->exec(u"CREATE TABLE App7316Position (PosRecordId INTEGER PRIMARY KEY, PosCompanyId, PosOrderId, PosKey, "
                  u"PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, "
                  u"PosDescription)"_qs);
    }
    std::shared_ptr<QtDbConnection> connection_;
};

TEST_F(SqlitePositionRead, GivesTheValuesOfTheQtSqlPath) {
    {
        SCOPED_TRACE("our schema: an order without positions, then stored rows");
        EXPECT_TRUE(ExpectSame(false).rows.isEmpty());
        insertRow(kOrder, u"Pos1"_qs, PosValues{u"Art"_qs, 10, u"A-1"_qs, 1.5, 2, u"Stk"_qs, 1, u"Schraube"_qs});
        insertRow(kOrder, u"Pos2"_qs, PosValues{u"Art"_qs, 11, u""_qs, 0.1, 1.0 / 3, u"Stk"_qs, 2, u"Größe ß €"_qs});
        insertRow(kOrder, u""_qs, kPlain);
        insertRow(816, u"anderer Auftrag"_qs, kPlain);
        EXPECT_EQ(ExpectSame(false).rows.size(), 3);
    }
    UntypedTable();
    const QString longText = QString(100000, u'x') + u"😀𝄞"_qs;
    struct Case {
        const char* name;
        QString values;   // PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity,
                          // PosUnit, PosProductClass, PosDescription
        int rows = 1;
        bool beyond32 = false;   // an id, type or class outside 32 bits: both paths refuse the order
    };
    const std::vector<Case> cases = {
        {"plain", u"1, 'K1', '', 0, '', 0.0, 0.0, '', 0, ''"_qs},
        {"NULLs", u"2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"_qs},
        {"blanks", u"3, ' ', ' ', 0, '  ', 0.0, 0.0, ' ', 0, ' '"_qs},
        {"long and beyond the BMP", u"4, 'K😀', 'Größe ß €', 1, '𝄞', 1.0, 1.0, 'Stück', 1, '"_qs + longText + u"'"_qs},
        {"invalid UTF-8 stored by another program",
         u"5, CAST(X'4BC328' AS TEXT), CAST(X'EDA080' AS TEXT), 1, CAST(X'C0AF' AS TEXT), 1.0, 1.0, "
         u"CAST(X'FF41' AS TEXT), 1, CAST(X'F4908080' AS TEXT)"_qs},
        {"byte order marks and NUL", u"6, CAST(X'EFBBBF4D75' AS TEXT), CAST(X'4DEFBBBF75' AS TEXT), 1, "
                                     u"CAST(X'EFBBBF' AS TEXT), 1.0, 1.0, CAST(X'610062' AS TEXT), 1, "
                                     u"CAST(X'00' AS TEXT)"_qs},
        {"int and double edges", u"7, 'K7', 'Art', 2147483647, 'P', 1e308, -0.0, 'Stk', -2147483648, 'd'"_qs},
        {"beyond int32, denormal, infinity",
         u"8, 'K8', 'Art', 2147483648, 'P', 4.9e-324, 9e999, 'Stk', -9223372036854775808, 'd'"_qs, 1, true},
        {"int64 ends, -infinity", u"9, 'K9', 'Art', 9223372036854775807, 'P', -9e999, 0.1, 'Stk', -2147483649, 'd'"_qs,
         1, true},
        {"a type beyond int32 as a real number", u"19, 'K19', 'Art', 4294967296.0, 'P', 0, 0, 'Stk', 1, 'd'"_qs, 1, true},
        {"doubles as ids within int32", u"20, 'K20', 'Art', -2147483648.0, 'P', 0, 0, 'Stk', 2147483647.0, 'd'"_qs},
        {"other storage classes", u"10, 42, 2.5, 2.7, 1e20, '3.5', 7, X'00FF', '12abc', X''"_qs},
        {"numbers as texts", u"11, -1.5e-7, 1e300, ' 12 ', 9007199254740993, '1e3', 'abc', 0.1, '0x10', 1.0/3"_qs},
        {"blob texts", u"12, X'4B', X'417274', X'05', X'C328', X'31', X'', X'53746B', X'', X'EFBBBF4D75'"_qs},
        {"kind and unit repeated around other classes",
         u"13, 'K13', 'Art', 1, '', 1.0, 1.0, 'Stk', 1, ''), (14, 12, 815, 'K14', 'Art', 1, '', 1.0, 1.0, 'Stk', 1, ''), "
         u"(15, 12, 815, 'K15', X'417274', 1, '', 1.0, 1.0, 53, 1, ''), "
         u"(16, 12, 815, 'K16', 'Art', 1, '', 1.0, 1.0, 'Stk', 1, ''), "
         u"(17, 12, 815, 'K17', CAST(X'C328' AS TEXT), 1, '', 1.0, 1.0, CAST(X'C328' AS TEXT), 1, ''), "
         u"(18, 12, 815, 'K18', CAST(X'C328' AS TEXT), 1, '', 1.0, 1.0, CAST(X'C328' AS TEXT), 1, ''"_qs, 6},
        {"record ids beyond int32 and below 1", u"5000000000, 'K', '', 0, '', 0, 0, '', 0, ''), "
                                               u"(0, 12, 815, 'K0', '', 0, '', 0, 0, '', 0, ''), "
                                               u"(-5, 12, 815, 'K-5', '', 0, '', 0, 0, '', 0, ''"_qs,
         3, true},
        {"record ids at the ends of int32", u"2147483647, 'K', '', 0, '', 0, 0, '', 0, ''), "
                                           u"(-2147483648, 12, 815, 'K0', '', 0, '', 0, 0, '', 0, ''"_qs,
         2},
    };
    db_->exec(u"INSERT INTO App7316Position VALUES (100, 12, 816, 'anderer Auftrag', '', 0, '', 0, 0, '', 0, '')"_qs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db_->exec(u"DELETE FROM App7316Position WHERE PosOrderId = 815"_qs);
        db_->exec(u"INSERT INTO App7316Position (PosRecordId, PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, "
                  u"PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription) VALUES ("_qs +
                  c.values.section(u',', 0, 0) + u", 12, 815,"_qs + c.values.section(u',', 1) + u')');
        if (!c.beyond32) {
            EXPECT_EQ(ExpectSame(false).rows.size(), c.rows);
            continue;
        }
        // Never cut to 32 bits (which would address another row): refused on both paths alike.
        const Loaded viaQt = Load(name(), false, kOrder);
        EXPECT_EQ(viaQt.refusal, PosCode::IdOutOfRange);
        EXPECT_TRUE(viaQt.rows.isEmpty() || viaQt.rows.size() < c.rows);
        EXPECT_EQ(Load(name(), true, kOrder).refusal, viaQt.refusal);
    }
    {
        SCOPED_TRACE("all the readable ones at once, then zero rows");
        db_->exec(u"DELETE FROM App7316Position WHERE PosOrderId = 815"_qs);
        int rows = 0;
        for (const Case& c : cases)
            if (!c.beyond32 && (rows += c.rows))
                db_->exec(u"INSERT INTO App7316Position (PosRecordId, PosCompanyId, PosOrderId, PosKey, PosKeyKind, "
                      u"PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription) "
                      u"VALUES ("_qs +
                      c.values.section(u',', 0, 0) + u", 12, 815,"_qs + c.values.section(u',', 1) + u')');
        EXPECT_EQ(ExpectSame(false).rows.size(), rows);
        EXPECT_TRUE(ExpectSame(false, 817).rows.isEmpty());
    }
}

TEST_F(SqlitePositionRead, FailsAsTheQtSqlPathFails) {
    insertRow(kOrder, u"Pos1"_qs, kPlain);
    insertRow(kOrder, u"Pos2"_qs, kPlain);
    // A view in the table's place whose step fails at the given record id.
    const auto failingView = [this](int recordId) {
        db_->exec(u"ALTER TABLE App7316Position RENAME TO App7316PositionRows"_qs);
        db_->exec(u"CREATE VIEW App7316Position AS SELECT PosRecordId, PosCompanyId, PosOrderId, PosKey, PosKeyKind, "
                  u"PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, "
                  u"CASE WHEN PosRecordId = %1 THEN abs(-9223372036854775808) ELSE PosDescription END "
                  u"AS PosDescription FROM App7316PositionRows"_qs.arg(recordId));
    };
    const auto noView = [this] {
        db_->exec(u"DROP VIEW App7316Position"_qs);
        db_->exec(u"ALTER TABLE App7316PositionRows RENAME TO App7316Position"_qs);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange, undo;
        int reopened;   // on the Qt SQL path
        const char* text;
    };
    // Another connection changes the schema after this one last read, as another program would:
    // the connection's statement is prepared on the schema it knew and fails at its first step.
    // A failing step is the statement's own failure (QSQLITE calls it a ConnectionError, but the
    // file and the handle are fine): nothing is opened again and the read does not run twice.
    const Case cases[] = {
        {"a missing column",
         [this] { db_->exec(u"ALTER TABLE App7316Position RENAME COLUMN PosUnit TO PosUnitOld"_qs); },
         [this] { db_->exec(u"ALTER TABLE App7316Position RENAME COLUMN PosUnitOld TO PosUnit"_qs); }, 0,
         "no such column: PosUnit"},
        {"a missing table", [this] { db_->exec(u"ALTER TABLE App7316Position RENAME TO App7316PositionOld"_qs); },
         [this] { db_->exec(u"ALTER TABLE App7316PositionOld RENAME TO App7316Position"_qs); }, 0,
         "no such table: App7316Position"},
        {"a step failing at the first row", [&] { failingView(1); }, noView, 0, "integer overflow"},
        {"a step failing at a later row", [&] { failingView(2); }, noView, 0, "integer overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Loaded> viaQt;
        for (bool native : {false, true}) {
            SCOPED_TRACE(native ? "native" : "Qt SQL");
            ReopenIfBroken(name());
            ASSERT_EQ(Load(name(), native).rows.size(), 2);
            c.arrange();
            const Loaded l = Load(name(), native);
            c.undo();
            EXPECT_TRUE(l.errorNumber);
            EXPECT_TRUE(l.errorText.contains(QString::fromUtf8(c.text))) << l.errorText.toStdString();
            EXPECT_EQ(l.reopened, c.reopened);
            EXPECT_EQ(l.runs, 1 + c.reopened);
            if (viaQt) {
                EXPECT_EQ(l, *viaQt);
            } else {
                viaQt = l;
            }
        }
    }
    {
        SCOPED_TRACE("a schema changed before the connection knew one: refused at the prepare");
        ReopenIfBroken(name());
        db_->exec(u"ALTER TABLE App7316Position RENAME COLUMN PosUnit TO PosUnitOld"_qs);
        MarkBroken(name());
        const Loaded viaQt = Load(name(), false);
        EXPECT_TRUE(viaQt.errorText.contains(u"no such column: PosUnit"_qs)) << viaQt.errorText.toStdString();
        MarkBroken(name());
        EXPECT_EQ(Load(name(), true), viaQt);
    }
}

TEST_F(SqlitePositionRead, ReadsTheFileOpenedAgainAfterItWasReplaced) {
    insertRow(kOrder, u"Pos1"_qs, kPlain);
    const QString file = db_->db().databaseName();
    const QString copy = file + u".neu"_qs;
    // Only the component's connection keeps the file (and its WAL) open.
    db_->db().close();
    int rows = 1;
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "Qt SQL");
        // A restored backup with one more row is put in the file's place; the connection still
        // reads the file it opened.
        QFile::remove(copy);
        {
            QSqlQuery q(connection_->Database());
            ASSERT_TRUE(q.exec(u"VACUUM INTO '%1'"_qs.arg(copy))) << q.lastError().text().toStdString();
        }
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"replacement"_qs);
            other.setDatabaseName(copy);
            ASSERT_TRUE(other.open());
            QSqlQuery q(other);
            ASSERT_TRUE(q.exec(u"INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey) VALUES (12, 815, 'neu')"_qs));
            q.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(u"replacement"_qs);
        ASSERT_EQ(std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(file).constData()), 0);
        EXPECT_EQ(Load(name(), native).rows.size(), rows);
        // Found broken: opened again, on the new file.
        MarkBroken(name());
        Loaded l = Load(name(), native);
        EXPECT_EQ(l.reopened, 1);
        EXPECT_EQ(l.rows.size(), ++rows);
        EXPECT_EQ(l.runs, 1);   // opened again before the read, which ran once
        l.reopened = 0;
        EXPECT_EQ(l, Load(name(), !native));
    }
}

// A file locked by another connection: the busy timeout is waited for, then the busy refusal.
TEST(SqlitePositionReadBusy, EndsAtTheBusyTimeoutWithTheBusyRefusal) {
    const std::unique_ptr<TestDb> db = MakeSqliteDb();
    db->exec(u"INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey) VALUES (12, 815, 'K1')"_qs);
    const QString reader = UniqueConnectionName(u"positions_read_busy"_qs), locker = reader + u"_lock"_qs;
    {
        QSqlDatabase r = QSqlDatabase::addDatabase(u"QSQLITE"_qs, reader);
        r.setDatabaseName(db->db().databaseName());
        r.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=300"_qs);
        ASSERT_TRUE(r.open());
        QSqlDatabase l = QSqlDatabase::addDatabase(u"QSQLITE"_qs, locker);
        l.setDatabaseName(db->db().databaseName());
        ASSERT_TRUE(l.open());
        ASSERT_EQ(Load(reader, true).rows.size(), 1);   // the schema is known to the reader now
        QSqlQuery lock(l);
        ASSERT_TRUE(lock.exec(u"BEGIN EXCLUSIVE"_qs)) << lock.lastError().text().toStdString();
        std::optional<Loaded> viaQt;
        for (bool native : {false, true}) {
            SCOPED_TRACE(native ? "native" : "Qt SQL");
            QElapsedTimer waited;
            waited.start();
            const Loaded loaded = Load(reader, native);
            EXPECT_GE(waited.elapsed(), 250) << "the busy timeout was not waited for";
            EXPECT_EQ(loaded.refusal, PosCode::Busy);
            EXPECT_EQ(loaded.reopened, 0);   // a lock is no broken connection
            EXPECT_EQ(loaded.runs, 1);
            if (viaQt) {
                EXPECT_EQ(loaded, *viaQt);
            } else {
                viaQt = loaded;
            }
        }
        ASSERT_TRUE(lock.exec(u"ROLLBACK"_qs));
        lock.finish();
        EXPECT_EQ(Load(reader, true), Load(reader, false));
        r.close();
        l.close();
    }
    QSqlDatabase::removeDatabase(reader);
    QSqlDatabase::removeDatabase(locker);
}

}  // namespace
}  // namespace app::test
