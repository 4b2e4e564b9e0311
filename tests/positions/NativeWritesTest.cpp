// New positions written through the connection's own handle (sqlite3, libpq) against the same
// save through Qt SQL: the same stored rows, ids, version and, on failure, the same error and
// nothing left behind.
#include "PositionsFixture.h"

#include "common/Error.h"
#include "components/db/NativeHandle.h"
#include "components/db/Reconnect.h"
#include "components/db/WriteTransaction.h"
#include "components/positions/NativeWrites.h"
#include <QSqlQuery>
#include <cfloat>
#include <cstring>
#include <limits>
#include <sqlite3.h>

namespace app::test {
namespace {

// Doubles compared by their bits: -0.0 is not 0.0 here.
uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

struct Outcome {
    std::vector<PosValues> stored;
    std::vector<uint64_t> numberBits;   // price and quantity of each stored row
    bool idsMatch = false;              // the set's new ids are the stored rows' ids, in order
    int errorNumber = 0;
    QString errorText;
    bool unchanged = false;             // a failed save left the order's rows and version as they were
    QString version;
    int reopened = 0;
};

// Steps of the write transaction, counted by the test hook: at `breakAt` the hook spoils the
// connection once (PostgreSQL: its backend is ended; SQLite: its next statement is interrupted).
int stepCount = 0;
int breakAt = 0;
int nativeBreakAt = -1;   // >= 0: the native save breaks at this step instead (its steps are others)
std::function<void()> breakNow;
void CountStep() {
    if (++stepCount == breakAt && breakNow) breakNow();
}

int interruptOnce = 0;
int InterruptProgress(void*) { return interruptOnce > 0 ? interruptOnce-- : 0; }

// What of a failure's text is ours: the German sentences before the driver's text and the code.
// On PostgreSQL the native path is libpq's pipeline, whose failure carries the server's message
// without QPSQL's framing; on SQLite the whole text is the same.
QString OwnWords(const QString& text) {
    const qsizetype driver = text.indexOf(QStringLiteral("Datenbankfehler:"));
    if (driver < 0) return text;
    const qsizetype code = text.lastIndexOf(QStringLiteral(" (Code "));
    return text.left(driver) + (code > driver ? text.mid(code) : QString());
}

class NativeWritesTest : public PositionsTest {
protected:
    void TearDown() override {
        SetNativeWritesForTests(true);
        SetWriteStepHookForTests(nullptr);
        breakNow = nullptr;
        breakAt = 0;
        nativeBreakAt = -1;
        PositionsTest::TearDown();
    }

    QString versionOf(int32_t order) const {
        return db_->scalar(QStringLiteral("SELECT PvVersion FROM App7316PositionVersion WHERE PvCompanyId = %1 "
                                          "AND PvOrderId = %2")
                               .arg(kCompany)
                               .arg(order))
            .toString();
    }

    // One save of `values` as new positions (after `stored` rows loaded), through the given path.
    Outcome save(bool native, int32_t order, const std::vector<PosValues>& values, int stored = 0) {
        SetNativeWritesForTests(native);
        for (int i = 0; i < stored; ++i) insertRow(order, QStringLiteral("Pos%1").arg(i + 1), values[size_t(i)]);
        QSqlDatabase conn = db_->openAnother();
        auto set = on(conn, kCompany, order);
        EXPECT_EQ(set->LoadPositions(), 0);
        std::vector<PositionPtr> news;
        for (size_t i = size_t(stored); i < values.size(); ++i) {
            news.push_back(set->Positions().Add(QStringLiteral("Pos%1").arg(set->Positions().Count() + 1)));
            Assign(*news.back(), values[i]);
        }
        const std::vector<PosValues> storedBefore = storedValues(order);
        const QString versionBefore = versionOf(order);
        Outcome out;
        if (breakAt) {
            stepCount = 0;
            if (db_->dbms() == Dbms::PostgreSQL) {
                QSqlQuery q(conn);
                EXPECT_TRUE(q.exec(QStringLiteral("SELECT pg_backend_pid()")) && q.next());
                const QString backend = q.value(0).toString();
                q.finish();
                breakNow = [this, backend] {
                    db_->exec(QStringLiteral("SELECT pg_terminate_backend(%1, 5000)").arg(backend));
                };
            } else {
                sqlite3* h = SqliteHandleOf(conn);
                EXPECT_NE(h, nullptr);
                sqlite3_progress_handler(h, 1, InterruptProgress, nullptr);
                breakNow = [] { interruptOnce = 1; };
            }
            SetWriteStepHookForTests(CountStep);
        }
        try {
            const int32_t code = set->SavePositions();
            EXPECT_EQ(code, 0) << set->ErrorText(code).toStdString();
        } catch (const Error& e) {
            out.errorNumber = e.Number();
            out.errorText = e.Description();
        }
        SetWriteStepHookForTests(nullptr);
        if (db_->dbms() == Dbms::SQLite && breakAt) sqlite3_progress_handler(SqliteHandleOf(conn), 0, nullptr, nullptr);
        out.reopened = ReopenCount(conn.connectionName());
        out.stored = storedValues(order);
        out.version = versionOf(order);
        out.unchanged = out.stored == storedBefore && out.version == versionBefore;
        QSqlQuery q(db_->db());
        q.prepare(QStringLiteral("SELECT PosRecordId, PosUnitPrice, PosQuantity FROM App7316Position "
                                 "WHERE PosCompanyId = ? AND PosOrderId = ? ORDER BY PosRecordId"));
        q.addBindValue(kCompany);
        q.addBindValue(order);
        EXPECT_TRUE(q.exec());
        std::vector<int32_t> storedIds;
        while (q.next()) {
            storedIds.push_back(q.value(0).toInt());
            out.numberBits.push_back(Bits(q.value(1).toDouble()));
            out.numberBits.push_back(Bits(q.value(2).toDouble()));
        }
        std::vector<int32_t> setIds;
        for (const PositionPtr& p : set->Positions().Items()) setIds.push_back(p->RecordId());
        out.idsMatch = out.errorNumber == 0 ? setIds == storedIds : storedIds.size() == size_t(stored);
        if (out.errorNumber != 0)
            for (const PositionPtr& p : news) out.idsMatch = out.idsMatch && p->RecordId() < 0;
        return out;
    }

    // The same save through both paths, each on an order of its own; the outcomes must be equal.
    void expectSame(const std::vector<PosValues>& values, int stored = 0, bool expectFailure = false) {
        const int qtBreakAt = breakAt;
        const Outcome qt = save(false, 816, values, stored);
        if (nativeBreakAt >= 0) breakAt = nativeBreakAt;
        const Outcome native = save(true, 817, values, stored);
        breakAt = qtBreakAt;
        EXPECT_EQ(native.stored, qt.stored);
        EXPECT_EQ(native.numberBits, qt.numberBits);
        EXPECT_TRUE(qt.idsMatch);
        EXPECT_TRUE(native.idsMatch);
        EXPECT_EQ(native.errorNumber, qt.errorNumber);
        EXPECT_EQ(OwnWords(native.errorText).toStdString(), OwnWords(qt.errorText).toStdString());
        EXPECT_EQ(native.version, qt.version);
        EXPECT_EQ(native.reopened, qt.reopened);
        if (expectFailure) {
            EXPECT_NE(qt.errorNumber, 0);
            EXPECT_TRUE(qt.unchanged);
            EXPECT_TRUE(native.unchanged);
        } else {
            EXPECT_EQ(qt.errorNumber, 0) << qt.errorText.toStdString();
            EXPECT_EQ(qt.stored, values);
        }
    }
};

const PosValues kPlain{"EigenerKey", 10, "S-8", 0.25, 100, "Stk", 1, "Schraube M8"};

PosValues With(std::function<void(PosValues&)> change) {
    PosValues v = kPlain;
    change(v);
    return v;
}

QString Long(const QString& piece, int units) {
    QString s;
    while (s.size() + piece.size() <= units) s += piece;
    return s;
}

TEST_P(NativeWritesTest, StoresWhatQtSqlStores) {
    // The handle is there on both drivers, or this compares Qt SQL with itself.
    QSqlDatabase conn = db_->openAnother();
    if (GetParam() == Dbms::SQLite) EXPECT_NE(SqliteHandleOf(conn), nullptr);
    else EXPECT_NE(PgConnOf(conn), nullptr);

    db_->exec(QStringLiteral("INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription) "
                             "VALUES (12, 2147483647, 'Max')"));
    db_->exec(QStringLiteral("INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription) "
                             "VALUES (12, -2147483648, 'Min')"));
    db_->exec(QStringLiteral("INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) "
                             "VALUES (2147483647, 1, 'SpareParts', 'SpPaTypeNumber')"));
    db_->exec(QStringLiteral("INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) "
                             "VALUES (-2147483648, 1, 'SpareParts', 'SpPaTypeNumber')"));
    const struct {
        const char* name;
        std::vector<PosValues> values;
        int stored;          // rows stored before, the rest saved as new
        bool exact = true;   // stored as given
    } cases[] = {
        {"plain rows", {kPlain, With([](PosValues& v) { v.description = "Mutter"; })}, 0},
        {"empty and null texts",
         {With([](PosValues& v) { v.keyKind = v.unit = v.description = ""; }),
          With([](PosValues& v) { v.keyKind = v.unit = v.description = QString(); })},
         0},
        {"texts at their widths, beyond the BMP",
         {With([](PosValues& v) {
             v.partNumber = Long(QStringLiteral("Ä😀"), 50);
             v.unit = Long(QStringLiteral("𝄞"), 20);
             v.keyKind = Long(QStringLiteral("ß"), 20);
             v.description = Long(QStringLiteral("x😀ü'\";\\ "), 500);
         })},
         0},
        {"BOM, combining marks, controls, quotes",
         {With([](PosValues& v) {
             v.description = QStringLiteral("Anfang e") + QChar(0x0301) + QStringLiteral(" \t\r\n Ende ''--") + QChar(0x7f);
             v.unit = QStringLiteral("m") + QChar(0xFEFF);
             v.partNumber = QStringLiteral("O'Brien \"X\" $1 ? %s");
         })},
         0},
        {"numbers at the edges",
         {With([](PosValues& v) { v.unitPrice = DBL_MAX, v.quantity = -DBL_MAX; }),
          With([](PosValues& v) { v.unitPrice = DBL_MIN, v.quantity = std::numeric_limits<double>::denorm_min(); }),
          With([](PosValues& v) { v.unitPrice = -0.0, v.quantity = 0.0; }),
          With([](PosValues& v) { v.unitPrice = 0.1, v.quantity = 1.0 / 3.0; }),
          With([](PosValues& v) { v.unitPrice = 9007199254740993.0, v.quantity = -1e-300; }),
          With([](PosValues& v) { v.typeId = 2147483647, v.productClass = -2147483647 - 1; }),
          With([](PosValues& v) { v.typeId = -2147483647 - 1, v.productClass = 2147483647; })},
         0},
        {"new rows after stored ones", {kPlain, kPlain, With([](PosValues& v) { v.quantity = 7; })}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db_->exec(QStringLiteral("DELETE FROM App7316Position"));
        db_->exec(QStringLiteral("DELETE FROM App7316PositionVersion"));
        std::vector<PosValues> expected = c.values;
        for (PosValues& v : expected) {
            if (v.keyKind.isNull()) v.keyKind = QStringLiteral("");
            if (v.unit.isNull()) v.unit = QStringLiteral("");
            if (v.description.isNull()) v.description = QStringLiteral("");
        }
        const Outcome qt = save(false, 816, c.values, c.stored);
        const Outcome native = save(true, 817, c.values, c.stored);
        EXPECT_EQ(qt.errorNumber, 0) << qt.errorText.toStdString();
        EXPECT_EQ(native.errorNumber, 0) << native.errorText.toStdString();
        if (c.exact) {
            EXPECT_EQ(qt.stored, expected);
        }
        EXPECT_EQ(native.stored, qt.stored);
        EXPECT_EQ(native.numberBits, qt.numberBits);
        EXPECT_TRUE(qt.idsMatch);
        EXPECT_TRUE(native.idsMatch);
        EXPECT_EQ(native.version, qt.version);
    }
}

TEST_P(NativeWritesTest, AFailingRowRollsBackEverythingWithTheSameError) {
    // More rows than one PostgreSQL batch: the refused row is in the second.
    std::vector<PosValues> values(1200, kPlain);
    values[700].description = QStringLiteral("BOOM");
    forbidDescription("BOOM");
    for (int stored : {0, 2}) {
        SCOPED_TRACE(stored);
        expectSame(values, stored, true);
    }
}

TEST_P(NativeWritesTest, AConnectionSpoiledMidSaveRollsBackWithTheSameError) {
    // Steps: BEGIN, version, then (SQLite) one per row or (PostgreSQL through Qt SQL) the ids and
    // one per batch; the PostgreSQL pipeline has a step before each of its two round trips (the
    // ids, the write).
    const std::vector<PosValues> values(1200, kPlain);
    // At the first insert (the first batch), in the middle.
    const std::vector<std::pair<int, int>> at = GetParam() == Dbms::SQLite
                                                    ? std::vector<std::pair<int, int>>{{3, 3}, {500, 500}}
                                                    : std::vector<std::pair<int, int>>{{4, 2}, {5, 1}};
    for (const auto& [qtStep, nativeStep] : at) {
        SCOPED_TRACE(qtStep);
        breakAt = qtStep;
        nativeBreakAt = nativeStep;
        expectSame(values, 0, true);
    }
}

INSTANTIATE_TEST_SUITE_P(Db, NativeWritesTest, ::testing::Values(Dbms::SQLite, Dbms::PostgreSQL), DbmsParamName);

}  // namespace
}  // namespace app::test
