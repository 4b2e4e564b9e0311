/*
 * Records a SQLite file's device and inode numbers and later tells by them whether its path still
 * leads to the same file.
 */
#include "components/db/ConnectionRegistry.h"

#include <QFile>

#include <sys/stat.h>

namespace app {

bool RecordSqliteIdentity(RegistryEntry& e) {
    struct stat st {};
    if (::stat(QFile::encodeName(e.sqliteFile).constData(), &st) != 0) return false;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    return true;
}

QString ReplacedSqliteFile(const QString& name) {
    RegistryEntry* e = FindRegistered(name);
    if (!e || e->sqliteFile.isEmpty()) return QString();
    struct stat st {};
    // Without a recorded identity, or when stat fails, the file does not count as the same and its
    // path is returned.
    const bool same = e->haveIdentity && ::stat(QFile::encodeName(e->sqliteFile).constData(), &st) == 0 &&
                      st.st_dev == e->device && st.st_ino == e->inode;
    return same ? QString() : e->sqliteFile;
}

}  // namespace app
