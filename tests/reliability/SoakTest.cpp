// Soak: open, load, change, save and close cycles of the position editor's logic on one
// connection. After a warm-up neither the resident memory (/proc/self/statm) nor the open files
// (/proc/self/fd) grow; every cycle shows no box. APP7316_SOAK_CYCLES sets the cycles (default 300).
#include "HeadlessEditor.h"
#include "support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace app::test {
namespace {

long ResidentKiB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

qsizetype OpenFiles() { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(); }

class SoakTest : public ::testing::TestWithParam<Dbms> {};

TEST_P(SoakTest, EditorCyclesOnOneConnectionDoNotGrow) {
    const int cycles = qEnvironmentVariableIsSet("APP7316_SOAK_CYCLES") ? qEnvironmentVariableIntValue("APP7316_SOAK_CYCLES")
                                                                         : 300;
    auto db = GetParam() == Dbms::SQLite ? MakeSqliteDb() : MakePgDb();
    SeedOrders(db->db(), 815, 1);
    HeadlessEditor editor(QtConnectionFactory().Open(db->connectString()));
    auto& [connection, state, boxes, wait, window, services] = editor;

    const int warmUp = std::max(20, cycles / 10);
    long rssAfterWarmUp = 0;
    qsizetype filesAfterWarmUp = 0;
    for (int i = 0; i < cycles; ++i) {
        state.SelectedOrderId = 815;
        {
            Form3Logic logic(state, services, window);
            logic.Form_Load();
            if (logic.ListView1.Count() < 3) {   // a few positions, then changes to them
                logic.Text2.SetText(QStringLiteral("Soak %1").arg(i), true);
                logic.Text3.SetText(QStringLiteral("T-%1").arg(i), true);
                logic.Text5.SetText(QStringLiteral("2"), true);
                logic.Text6.SetText(QStringLiteral("1.5"), true);
                logic.Command2_Click();
            } else {
                logic.ListView1.SetSelected(i % 3);
                logic.ListView1_ItemClick();
                logic.Text5.SetText(QString::number(i % 97 + 1), true);
                logic.Text5_LostFocus();
            }
            logic.Command3_Click();
            logic.Form_Unload();
        }
        ASSERT_TRUE(boxes.boxes.empty()) << "cycle " << i << ": " << boxes.boxes.front().text.toStdString();
        if (i + 1 == warmUp) {
            rssAfterWarmUp = ResidentKiB();
            filesAfterWarmUp = OpenFiles();
        }
    }
    const long rss = ResidentKiB();
    const qsizetype files = OpenFiles();
    std::printf("[ figures ] %d cycles: resident %ld KiB after %d, %ld KiB at the end; open files %lld -> %lld\n",
                cycles, rssAfterWarmUp, warmUp, rss, static_cast<long long>(filesAfterWarmUp),
                static_cast<long long>(files));
    EXPECT_EQ(files, filesAfterWarmUp);
    // Allocator noise, not a leak: a leak of a few hundred bytes per cycle exceeds it over 10,000.
    EXPECT_LE(rss - rssAfterWarmUp, 2048);
    EXPECT_EQ(OrderState(db->db(), 815).size(), 3);
    state.Connection.reset();
    connection->Close();
}

// The test main's message handler turns the Qt SQL module's warnings into failures.
TEST(SqlWarnings, AConnectionRemovedWhileInUseFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            const QString name = UniqueConnectionName(QStringLiteral("outlived"));
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(QStringLiteral(":memory:"));
                db.open();
            }
            QSqlDatabase copy = QSqlDatabase::database(name);
            QSqlDatabase::removeDatabase(name);
        },
        "is still in use");
}

std::string DbmsName(const ::testing::TestParamInfo<Dbms>& param) {
    return param.param == Dbms::SQLite ? "SQLite" : "PostgreSQL";
}

INSTANTIATE_TEST_SUITE_P(Dbms, SoakTest, ::testing::Values(Dbms::SQLite, Dbms::PostgreSQL), DbmsName);

}  // namespace
}  // namespace app::test
