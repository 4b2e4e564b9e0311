// SQLite's failures through the store's write and read paths, each by SQLite's own result code: a
// trigger's abort, a constraint, a read-only connection, a full disk and a lock held by another
// writer are refusals that name their cause, with nothing opened again and nothing run twice; a
// file that cannot be read is a broken connection, opened again (read-write, never created).
#include "common/Error.h"
#include "components/db/QtDb.h"
#include "components/db/Reconnect.h"
#include "components/positions/PositionRows.h"
#include "components/positions/PositionCodes.h"
#include "components/positions/PositionStore.h"
#include "positions/PositionsFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <functional>

namespace app::test {
namespace {

// ---------------------------------------------------------------------------------------------
// A VFS over the default one whose next reads fail with SQLITE_IOERR_READ, as a disk or a share
// that went away does. Only files opened while it is the default go through it.

std::atomic<int> failingReads{0};
sqlite3_vfs* realVfs = nullptr;

struct FaultyFile {
    sqlite3_file base;
    sqlite3_file* real;   // the real file's struct, right after this one
};
sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<FaultyFile*>(f)->real; }

int FileClose(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int FileRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
    for (int left = failingReads.load(); left > 0;)
        if (failingReads.compare_exchange_weak(left, left - 1)) return SQLITE_IOERR_READ;
    return Real(f)->pMethods->xRead(Real(f), buf, n, at);
}
int FileWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
    return Real(f)->pMethods->xWrite(Real(f), buf, n, at);
}
int FileTruncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
int FileSync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int FileLock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int FileUnlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int FileReserved(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int FileSector(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int FileDevice(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int FileShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, p);
}
int FileShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void FileShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int FileShmUnmap(sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); }

// Version 2: the shared memory of WAL, but no memory mapping (every page is read through xRead).
const sqlite3_io_methods kFaultyMethods = {
    2,         FileClose,  FileRead,       FileWrite,      FileTruncate, FileSync,     FileSize,
    FileLock,  FileUnlock, FileReserved,   FileControl,    FileSector,   FileDevice,   FileShmMap,
    FileShmLock, FileShmBarrier, FileShmUnmap, nullptr,    nullptr,
};

int VfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* faulty = reinterpret_cast<FaultyFile*>(f);
    faulty->real = reinterpret_cast<sqlite3_file*>(faulty + 1);
    const int rc = realVfs->xOpen(realVfs, name, faulty->real, flags, outFlags);
    // SQLite closes what has methods, also after a failed open.
    faulty->base.pMethods = faulty->real->pMethods ? &kFaultyMethods : nullptr;
    return rc;
}
int VfsDelete(sqlite3_vfs*, const char* name, int sync) { return realVfs->xDelete(realVfs, name, sync); }
int VfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return realVfs->xAccess(realVfs, name, flags, out);
}
int VfsFullPath(sqlite3_vfs*, const char* name, int n, char* out) {
    return realVfs->xFullPathname(realVfs, name, n, out);
}
int VfsRandom(sqlite3_vfs*, int n, char* out) { return realVfs->xRandomness(realVfs, n, out); }
int VfsSleep(sqlite3_vfs*, int us) { return realVfs->xSleep(realVfs, us); }
int VfsTime(sqlite3_vfs*, double* t) { return realVfs->xCurrentTime(realVfs, t); }
int VfsLastError(sqlite3_vfs*, int n, char* out) { return realVfs->xGetLastError(realVfs, n, out); }
int VfsTime64(sqlite3_vfs*, sqlite3_int64* t) { return realVfs->xCurrentTimeInt64(realVfs, t); }

sqlite3_vfs& FaultyVfs() {
    static sqlite3_vfs vfs = [] {
        realVfs = sqlite3_vfs_find(nullptr);
        sqlite3_vfs v{};
        v.iVersion = 2;
        v.szOsFile = static_cast<int>(sizeof(FaultyFile)) + realVfs->szOsFile;
        v.mxPathname = realVfs->mxPathname;
        v.zName = "app7316-test-faulty";
        v.xOpen = VfsOpen;
        v.xDelete = VfsDelete;
        v.xAccess = VfsAccess;
        v.xFullPathname = VfsFullPath;
        v.xRandomness = VfsRandom;
        v.xSleep = VfsSleep;
        v.xCurrentTime = VfsTime;
        v.xGetLastError = VfsLastError;
        v.xCurrentTimeInt64 = VfsTime64;
        return v;
    }();
    return vfs;
}

// ---------------------------------------------------------------------------------------------

// What one attempt gave.
struct Attempt {
    std::optional<int32_t> refusal;
    QString detail;
    std::optional<int> errorNumber;
    QString text;
    int rows = 0;       // a read: the rows it gave
    int reopened = 0;
    int runs = 0;       // a read: how often the reads ran; a write: how many transactions began
};

void PrintTo(const Attempt& a, std::ostream* os) {
    if (a.refusal) *os << "refusal " << *a.refusal << ' ' << a.detail.toStdString();
    if (a.errorNumber) *os << "error " << *a.errorNumber << ' ' << a.text.toStdString();
    *os << ", rows " << a.rows << ", reopened " << a.reopened << ", ran " << a.runs;
}

int CountBegin(unsigned, void* count, void* statement, void*) {
    if (std::strncmp(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)), "BEGIN", 5) == 0) ++*static_cast<int*>(count);
    return 0;
}

// The routes a save takes here: Qt SQL, and sqlite3 where it is built.
constexpr bool kNative = APP7316_NATIVE_DB != 0;
const std::vector<bool> kRoutes = kNative ? std::vector<bool>{false, true} : std::vector<bool>{false};

// The test's own look at the connection's sqlite3 handle (QSQLITE shares the system library).
sqlite3* HandleOf(const QSqlDatabase& db) {
    if (!db.isOpen() || !db.driver()) return nullptr;
    const QVariant h = db.driver()->handle();
    return h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3* const*>(h.constData()) : nullptr;
}

class SqliteFailures : public PositionsBase, public ::testing::Test {
protected:
    void SetUp() override {
        open(Dbms::SQLite);
        stored_ = insertRow(kOrder, QStringLiteral("Pos1"), PosValues{"Art", 10, "S-1", 1, 2, "Stk", 1, "Schraube"});
        file_ = QFileInfo(db_->db().databaseName()).absoluteFilePath();
        // The component's connection goes through the faulty VFS; every later open does not.
        ASSERT_EQ(sqlite3_vfs_register(&FaultyVfs(), 1), SQLITE_OK);
        QtConnectionFactory factory;
        factory.timeouts.sqliteBusyMs = 200;
        connection_ = factory.Open(db_->connectString());
        ASSERT_EQ(sqlite3_vfs_register(realVfs, 1), SQLITE_OK);
    }
    void TearDown() override {
        failingReads = 0;
        SetPositionRouteForTests(QString());
        connection_->Close();
        connection_.reset();
        close();
    }
    QString name() const { return connection_->ConnectionName(); }
    void onComponent(const QString& sql) {
        QSqlQuery q(connection_->Database());
        ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
    }
    // Another program writes: the component's connection reads its pages from the file again.
    void writtenByAnother() { db_->exec(QStringLiteral("UPDATE Company SET CompDescription1 = CompDescription1")); }

    Attempt load() {
        PositionStore store(name(), Dbms::SQLite);
        Attempt a;
        const int before = ReopenCount(name());
        try {
            store.reading([&] {
                ++a.runs;
                a.rows = 0;
                store.readRows({kCompany, kOrder}, QStringLiteral("Laden:"), [&](int32_t, PositionData&&) { ++a.rows; });
            });
        } catch (const Error& e) {
            a.errorNumber = e.Number();
            a.text = e.Description();
        } catch (const PositionRefusal& r) {
            a.refusal = r.code;
            a.detail = r.detail;
        }
        a.reopened = ReopenCount(name()) - before;
        return a;
    }

    // One save: the stored position changed and one new position with this description.
    Attempt save(const QString& description, bool nativeWrites, const QString& key = QStringLiteral("Neu")) {
        PositionStore store(name(), Dbms::SQLite, nativeWrites ? u"sqlite"_qs : u"qt"_qs);
        EXPECT_EQ(store.route(), nativeWrites ? u"sqlite"_qs : u"qt"_qs);
        PositionData changed{1.5, 3, QStringLiteral("Pos1"), QStringLiteral("Art"), QStringLiteral("S-1"),
                             QStringLiteral("Stk"), QStringLiteral("Schraube"), 10, 1};
        PositionData added{2, 1, key, QStringLiteral("Art"), QString(), QStringLiteral("Stk"), description, 10, 1};
        std::vector<int32_t> ids;
        Attempt a;
        const int before = ReopenCount(name());
        // None while the connection is closed (a reopen that was refused).
        sqlite3* handle = HandleOf(connection_->Database());
        if (handle) sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, CountBegin, &a.runs);
        try {
            version_ = store.save({kCompany, kOrder}, version_, {{stored_, &changed, PosColumn::All}}, {&added}, ids,
                                  QStringLiteral("Speichern:"));
        } catch (const Error& e) {
            a.errorNumber = e.Number();
            a.text = e.Description();
        } catch (const PositionRefusal& r) {
            a.refusal = r.code;
            a.detail = r.detail;
        }
        // Opened again meanwhile: the old handle is closed, and the new one was never traced.
        if (handle && HandleOf(connection_->Database()) == handle) sqlite3_trace_v2(handle, 0, nullptr, nullptr);
        a.reopened = ReopenCount(name()) - before;
        return a;
    }

    int32_t stored_ = 0;
    std::optional<qint64> version_;   // the order's version as the last save left it (none: no row)
    QString file_;
    std::shared_ptr<QtDbConnection> connection_;
};

TEST_F(SqliteFailures, EachIsRefusedByItsCauseWithNothingOpenedAgainOrRunTwice) {
    const QString head = QStringLiteral("Speichern: ");
    const QString nothing = QStringLiteral(" Es wurde nichts geändert");
    struct Case {
        const char* name;
        std::function<void()> arrange, undo;
        QString description;   // of the new position
        QString key;
        std::optional<int32_t> refusal;
        QString text;   // the error's text starts with it
    };
    const QString big(200000, u'x');
    const Case cases[] = {
        {"a trigger's abort", [this] { forbidDescription(QStringLiteral("BOOM")); }, [this] { allowDescription(); },
         QStringLiteral("BOOM"), QStringLiteral("Neu"), std::nullopt,
         head + QStringLiteral("Die Datenbank hat die Änderung abgelehnt: „forbidden“.") + nothing},
        {"a constraint",
         [this] {
             db_->exec(QStringLiteral("CREATE UNIQUE INDEX KeyOnce ON App7316Position (PosCompanyId, PosOrderId, PosKey)"));
         },
         [this] { db_->exec(QStringLiteral("DROP INDEX KeyOnce")); }, QStringLiteral("Doppelt"), QStringLiteral("Pos1"),
         std::nullopt,
         head + QStringLiteral("Die Datenbank hat die Änderung abgelehnt, weil sie gegen eine Regel der Tabelle "
                               "verstößt (UNIQUE constraint failed: App7316Position.PosCompanyId, "
                               "App7316Position.PosOrderId, App7316Position.PosKey).") +
             nothing},
        // A connection that may not write gets the code a file opened read-only gives (root, who
        // runs the suite in CI, may write into any file).
        {"a read-only database", [this] { onComponent(QStringLiteral("PRAGMA query_only = ON")); },
         [this] { onComponent(QStringLiteral("PRAGMA query_only = OFF")); }, QStringLiteral("Kleber"),
         QStringLiteral("Neu"), std::nullopt,
         head + QStringLiteral("Die Datenbankdatei ist schreibgeschützt: In sie darf nicht geschrieben werden.") +
             nothing},
        {"a full disk",
         [this] {
             const int pages = db_->scalar(QStringLiteral("PRAGMA page_count")).toInt();
             onComponent(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
         },
         [this] { onComponent(QStringLiteral("PRAGMA max_page_count = 1073741823")); }, big, QStringLiteral("Neu"),
         std::nullopt, head + QStringLiteral("Der Datenträger ist voll, oder die Datenbankdatei hat ihre größte "
                                             "erlaubte Größe erreicht.") + nothing},
    };
    const std::vector<PosValues> before = storedValues();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool native : kRoutes) {
            SCOPED_TRACE(native ? "native writes" : "Qt SQL writes");
            c.arrange();
            const Attempt a = save(c.description, native, c.key);
            c.undo();
            ASSERT_TRUE(a.errorNumber) << testing::PrintToString(a);
            EXPECT_EQ(*a.errorNumber, ErrorNo::QueryFailed);
            EXPECT_TRUE(a.text.startsWith(c.text)) << a.text.toStdString();
            EXPECT_FALSE(a.text.contains(QStringLiteral("Verbindung"))) << a.text.toStdString();
            EXPECT_FALSE(a.text.contains(QStringLiteral("Unable to fetch row"))) << a.text.toStdString();
            EXPECT_EQ(a.reopened, 0);
            EXPECT_EQ(a.runs, 1);
            EXPECT_FALSE(IsMarkedBroken(name()));
            EXPECT_EQ(storedValues(), before);
        }
    }
    {
        SCOPED_TRACE("a lock held by another writer");
        QSqlDatabase other = db_->openAnother();
        QSqlQuery lock(other);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        const Attempt a = save(QStringLiteral("Kleber"), kNative);
        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        EXPECT_EQ(a.refusal, PosCode::Busy) << testing::PrintToString(a);
        EXPECT_EQ(a.reopened, 0);
        EXPECT_EQ(a.runs, 1);
        EXPECT_FALSE(IsMarkedBroken(name()));
    }
    {
        SCOPED_TRACE("after all of them the same connection stores");
        const Attempt a = save(QStringLiteral("Kleber"), kNative);
        EXPECT_FALSE(a.errorNumber) << a.text.toStdString();
        EXPECT_EQ(a.reopened, 0);
        EXPECT_EQ(storedValues().size(), 2u);
    }
}

TEST_F(SqliteFailures, AFileThatCannotBeReadIsABrokenConnectionOpenedAgain) {
    {
        SCOPED_TRACE("a read: opened again, and the reads run once more");
        writtenByAnother();
        failingReads = 1;
        const Attempt a = load();
        EXPECT_EQ(failingReads, 0) << "no page was read from the file";
        EXPECT_FALSE(a.errorNumber) << a.text.toStdString();
        EXPECT_EQ(a.rows, 1);
        EXPECT_EQ(a.reopened, 1);
        EXPECT_EQ(a.runs, 2);
    }
    // The connection opened again no longer goes through the faulty VFS: reconnect it to it.
    connection_->Close();
    ASSERT_EQ(sqlite3_vfs_register(&FaultyVfs(), 1), SQLITE_OK);
    connection_ = QtConnectionFactory().Open(db_->connectString());
    ASSERT_EQ(sqlite3_vfs_register(realVfs, 1), SQLITE_OK);
    {
        SCOPED_TRACE("a write: rolled back and reported; the next save opens it again and stores");
        const std::vector<PosValues> before = storedValues();
        writtenByAnother();
        failingReads = 1;
        const Attempt a = save(QStringLiteral("Kleber"), kNative);
        EXPECT_EQ(failingReads, 0) << "no page was read from the file";
        ASSERT_TRUE(a.errorNumber);
        EXPECT_TRUE(a.text.startsWith(QStringLiteral("Speichern: Die Datenbankdatei konnte nicht mehr gelesen oder "
                                                     "geschrieben werden; sie wird beim nächsten Versuch neu geöffnet.")))
            << a.text.toStdString();
        EXPECT_EQ(a.reopened, 0);
        EXPECT_EQ(a.runs, 1);
        EXPECT_EQ(storedValues(), before);
        const Attempt next = save(QStringLiteral("Kleber"), kNative);
        EXPECT_FALSE(next.errorNumber) << next.text.toStdString();
        EXPECT_EQ(next.reopened, 1);
        EXPECT_EQ(storedValues().size(), 2u);
    }
}

TEST_F(SqliteFailures, AFileDeletedIsNeverMadeAnewByOpeningItAgain) {
    const auto refused = [this] {
        return QStringLiteral("Die Verbindung zur Datenbank war abgebrochen und konnte nicht wieder hergestellt "
                              "werden: Die Datenbankdatei existiert nicht: ") +
               file_;
    };
    // Whether the connection had its WAL open when the file went decides what its next read meets.
    for (const bool readBefore : {true, false}) {
        SCOPED_TRACE(readBefore ? "deleted after the connection read from it" : "deleted before it read");
        if (!readBefore) {
            // The file back, and a connection that has not read from it yet.
            connection_->Close();
            db_.reset();
            db_ = MakeSqliteDb();
            connection_ = QtConnectionFactory().Open(db_->connectString());
            file_ = QFileInfo(db_->db().databaseName()).absoluteFilePath();
        } else {
            ASSERT_EQ(load().rows, 1);
        }
        ASSERT_TRUE(QFile::remove(file_));
        const Attempt read = load();
        EXPECT_EQ(read.reopened, 0);
        EXPECT_EQ(read.runs, 1);
        if (readBefore) {
            // The open file is read on; a write is refused, since nobody would open what it wrote.
            EXPECT_FALSE(read.errorNumber) << read.text.toStdString();
            EXPECT_EQ(read.rows, 1);
            const Attempt write = save(QStringLiteral("Kleber"), kNative);
            EXPECT_EQ(write.refusal, PosCode::FileReplaced) << testing::PrintToString(write);
            EXPECT_EQ(write.detail, file_);
            EXPECT_EQ(write.reopened, 0);
            EXPECT_EQ(write.runs, 1);
        } else {
            // SQLite finds the file gone (SQLITE_IOERR_FSTAT): broken, and opening it again is refused.
            ASSERT_TRUE(read.errorNumber) << testing::PrintToString(read);
            EXPECT_EQ(*read.errorNumber, ErrorNo::DatabaseOpenFailed);
            EXPECT_EQ(read.text, refused());
        }
        for (const bool write : {false, true}) {
            SCOPED_TRACE(write ? "found broken, then a write" : "found broken, then a read");
            MarkBroken(name());
            const Attempt a = write ? save(QStringLiteral("Kleber"), kNative) : load();
            ASSERT_TRUE(a.errorNumber) << testing::PrintToString(a);
            EXPECT_EQ(*a.errorNumber, ErrorNo::DatabaseOpenFailed);
            EXPECT_EQ(a.text, refused());
            EXPECT_EQ(a.reopened, 0);
            EXPECT_FALSE(QFileInfo::exists(file_)) << "opening it again made a new, empty database";
        }
    }
}

}  // namespace
}  // namespace app::test
