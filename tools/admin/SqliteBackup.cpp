#include "tools/admin/SqliteBackup.h"

#include "common/Error.h"
#include "components/db/OpenFailed.h"
#include "components/db/Reconnect.h"
#include "components/db/SqliteUri.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

// Owns one handle. Copying is forbidden because two owners would close it twice; closing a null
// handle does nothing, so an unopened Connection may be destroyed too.
struct Connection {
    sqlite3* h = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { sqlite3_close_v2(h); }
};

QString MessageOf(sqlite3* h) { return QString::fromUtf8(sqlite3_errmsg(h)); }

[[noreturn]] void Fail(int32_t number, const QString& text) { throw Error(number, text); }

// Opened as the program opens its file: by URI, so a missing file is never created (mode rw), or
// only read (ro). The busy timeout is the program's.
void Open(Connection& c, const QString& file, const char* mode) {
    // SQLITE_OPEN_URI makes SQLite read the mode out of the name. The mode narrows the flags,
    // which is why SQLITE_OPEN_CREATE creates nothing under "rw".
    const int rc = sqlite3_open_v2(SqliteUri(file, mode).toUtf8().constData(), &c.h,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    // SQLite usually hands out a handle even when opening fails; it supplies the message here and
    // is closed by the caller's Connection.
    if (rc != SQLITE_OK)
        Fail(ErrorNo::DatabaseOpenFailed,
             QStringLiteral("Die Datei %1 kann nicht geöffnet werden: %2").arg(file, c.h ? MessageOf(c.h) : QString()));
    sqlite3_extended_result_codes(c.h, 1);
    sqlite3_busy_timeout(c.h, DbTimeouts::Defaults().sqliteBusyMs);
}

// Compares device and inode, so a symbolic or hard link to the same file counts as the same. False
// when either path cannot be examined, as with a target that does not exist yet.
bool SameFile(const QString& a, const QString& b) {
    struct stat sa {}, sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The one value of a statement, or SQLite's failure (code and message).
struct Answer {
    int rc = SQLITE_OK;
    QString value;
    QString message;
};
// Keeps the first column of the first row; a statement without rows gives SQLITE_OK and an empty
// value. After a failed prepare s is null, and finalizing null does nothing.
Answer Ask(sqlite3* h, const char* sql) {
    Answer a;
    sqlite3_stmt* s = nullptr;
    a.rc = sqlite3_prepare_v2(h, sql, -1, &s, nullptr);
    if (a.rc == SQLITE_OK) {
        const int step = sqlite3_step(s);
        if (step == SQLITE_ROW) a.value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        a.rc = step == SQLITE_ROW || step == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(h);
    }
    if (a.rc != SQLITE_OK) a.message = MessageOf(h);
    sqlite3_finalize(s);
    return a;
}

// Every page of `from` into `to`, in one write transaction of `to` under SQLite's locks. Returns
// the number of pages, or SQLite's code of the failure (negative).
int CopyPages(sqlite3* to, sqlite3* from, QString& message) {
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (!b) {
        message = MessageOf(to);
        return -sqlite3_extended_errcode(to);
    }
    // -1 asks for all remaining pages in a single step, so no other write to the source can fall
    // between two parts of the copy.
    const int rc = sqlite3_backup_step(b, -1);
    // Read before sqlite3_backup_finish, which frees b.
    const int pages = sqlite3_backup_pagecount(b);
    sqlite3_backup_finish(b);   // leaves the failure's code and message on `to`
    if (rc == SQLITE_DONE) return pages;
    message = MessageOf(to);
    // Keeps the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, so
    // the callers' comparison with -SQLITE_BUSY still matches.
    return -(rc & 0xff);
}

QString Busy(const QString& what) {
    return QStringLiteral("Die Datenbank ist gerade durch einen anderen Benutzer gesperrt; %1. Bitte versuchen Sie es "
                          "gleich noch einmal.")
        .arg(what);
}

// Flushes the directory entry so that the rename survives a power failure. A folder that cannot be
// opened or synced is passed over, as the backup is already in place by then.
void SyncFolderOf(const QString& file) {
    const int fd = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

QString BackupSqlite(const QString& database, const QString& target) {
    if (!QFileInfo::exists(database)) Fail(ErrorNo::DatabaseOpenFailed, SqliteFileMissing(database));
    const QString to = QFileInfo(target).absoluteFilePath();
    if (!QFileInfo(to).absoluteDir().exists())
        Fail(ErrorNo::InvalidArgument,
             QStringLiteral("Der Ordner der Sicherungsdatei existiert nicht: %1").arg(QFileInfo(to).absolutePath()));
    if (SameFile(database, to))
        Fail(ErrorNo::InvalidArgument, QStringLiteral("Die Sicherung kann nicht in die Datenbankdatei selbst gehen."));
    Connection source;
    Open(source, database, "rw");
    // Written beside the target under another name: a failed backup never leaves half a file, nor
    // spoils an older backup of that name. Owner only, as it holds every order.
    QTemporaryFile part(to + QStringLiteral(".teil-XXXXXX"));
    if (!part.open())
        Fail(ErrorNo::InvalidArgument,
             QStringLiteral("Die Sicherungsdatei kann nicht angelegt werden: %1").arg(part.errorString()));
    // Closes Qt's handle but keeps the file, which SQLite then opens by name; an empty file counts
    // as an empty database, so mode "rw" is enough.
    part.close();
    int pages = 0;
    {
        Connection copy;
        Open(copy, part.fileName(), "rw");
        QString message;
        pages = CopyPages(copy.h, source.h, message);
        if (pages == -SQLITE_BUSY || pages == -SQLITE_LOCKED)
            Fail(ErrorNo::QueryFailed, Busy(QStringLiteral("es wurde keine Sicherung geschrieben")));
        if (pages < 0)
            Fail(ErrorNo::QueryFailed, QStringLiteral("Die Sicherung ist gescheitert: %1").arg(message));
        // One file that stands on its own, without a -wal beside it.
        const Answer mode = Ask(copy.h, "PRAGMA journal_mode=DELETE");
        if (mode.rc != SQLITE_OK)
            Fail(ErrorNo::QueryFailed, QStringLiteral("Die Sicherung ist gescheitert: %1").arg(mode.message));
        // Closed by hand to learn whether closing succeeded, and before the rename. The handle is
        // then set to null so that the destructor does not close it again.
        if (sqlite3_close(copy.h) != SQLITE_OK)
            Fail(ErrorNo::QueryFailed, QStringLiteral("Die Sicherung ist gescheitert: %1").arg(MessageOf(copy.h)));
        copy.h = nullptr;
    }
    if (std::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(to).constData()) != 0)
        Fail(ErrorNo::QueryFailed, QStringLiteral("Die Sicherung konnte nicht als %1 abgelegt werden: %2")
                                       .arg(to, QString::fromLocal8Bit(std::strerror(errno))));
    // Until here an exception makes the destructor delete the temporary file; after the rename
    // there is nothing left to delete under that name.
    part.setAutoRemove(false);
    SyncFolderOf(to);
    return QStringLiteral("Sicherung geschrieben: %1 (%2 Seiten).").arg(to).arg(pages);
}

QString RestoreSqlite(const QString& backup, const QString& database) {
    const QString nothing = QStringLiteral("es wurde nichts zurückgespielt");
    if (!QFileInfo::exists(backup))
        Fail(ErrorNo::InvalidArgument, QStringLiteral("Die Sicherungsdatei existiert nicht: %1").arg(backup));
    if (!QFileInfo::exists(database))
        Fail(ErrorNo::DatabaseOpenFailed,
             SqliteFileMissing(database) +
                 QStringLiteral(". Ohne sie hält kein Programm die Datenbank offen: Beenden Sie alle Programme, "
                                "entfernen Sie eine alte „-wal“- und „-shm“-Datei daneben und kopieren Sie die "
                                "Sicherung dann an diese Stelle."));
    if (SameFile(backup, database))
        Fail(ErrorNo::InvalidArgument, QStringLiteral("Die Sicherung ist die Datenbankdatei selbst; %1.").arg(nothing));
    Connection source;
    Open(source, backup, "ro");
    // Whole and ours before anything of the database is touched.
    const Answer check = Ask(source.h, "PRAGMA quick_check");
    // Extended codes are switched on, so the primary code in the low byte is compared.
    if ((check.rc & 0xff) == SQLITE_NOTADB)
        Fail(ErrorNo::InvalidArgument,
             QStringLiteral("Die Datei %1 ist keine SQLite-Datenbank; %2.").arg(backup, nothing));
    // quick_check answers with the single row "ok" or with descriptions of the damage, of which
    // Ask keeps the first for the message.
    if (check.rc != SQLITE_OK || check.value != QLatin1String("ok"))
        Fail(ErrorNo::InvalidArgument, QStringLiteral("Die Sicherung %1 ist beschädigt (%2); %3.")
                                           .arg(backup, check.rc != SQLITE_OK ? check.message : check.value, nothing));
    const Answer tables = Ask(source.h, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND "
                                        "lower(name) IN ('app7316position', 'app7316positionversion')");
    // Both tables must be present, in whatever upper or lower case, to reach 2; a file with one of
    // them gives 1 and is refused.
    if (tables.rc != SQLITE_OK || tables.value != QLatin1String("2"))
        Fail(ErrorNo::InvalidArgument,
             QStringLiteral("Die Datei %1 ist keine Sicherung einer App7316-Datenbank (die Tabellen der Positionen "
                            "fehlen); %2.")
                 .arg(backup, nothing));
    Connection live;
    Open(live, database, "rw");
    // SQLite cannot change the page size of a WAL database under its readers.
    const QString from = Ask(source.h, "PRAGMA page_size").value, into = Ask(live.h, "PRAGMA page_size").value;
    if (from != into && Ask(live.h, "PRAGMA journal_mode").value == QLatin1String("wal"))
        Fail(ErrorNo::InvalidArgument,
             QStringLiteral("Die Sicherung hat Seiten von %1 Byte, die Datenbank von %2 Byte; so kann sie nicht "
                            "zurückgespielt werden, während Programme die Datenbank offen haben; %3.")
                 .arg(from, into, nothing));
    QString message;
    const int pages = CopyPages(live.h, source.h, message);
    // sqlite3_backup_finish rolls an incomplete copy back, so the words "nothing was restored"
    // hold for both messages.
    if (pages == -SQLITE_BUSY || pages == -SQLITE_LOCKED) Fail(ErrorNo::QueryFailed, Busy(nothing));
    if (pages < 0) Fail(ErrorNo::QueryFailed, QStringLiteral("Das Zurückspielen ist gescheitert (%1); %2.").arg(message, nothing));
    // Into the file itself where no reader holds the old pages; the rest follows later.
    Ask(live.h, "PRAGMA wal_checkpoint(PASSIVE)");
    return QStringLiteral("Sicherung %1 zurückgespielt in %2 (%3 Seiten). Laufende Programme lesen beim nächsten "
                          "Laden den zurückgespielten Stand.")
        .arg(QFileInfo(backup).absoluteFilePath(), QFileInfo(database).absoluteFilePath())
        .arg(pages);
}

}  // namespace app
