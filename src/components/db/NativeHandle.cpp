#include "components/db/NativeHandle.h"

#include <QSqlDatabase>

#if APP7316_NATIVE_DB
#include <QSqlDriver>
#include <QVariant>

#include <dlfcn.h>
#include <libpq-fe.h>
#include <link.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace app {

namespace {

// Path of the loaded QSQLITE plugin, found among the loaded objects.
std::string LoadedSqlitePlugin() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const char* name = info->dlpi_name;
            if (name && std::strstr(name, "/sqldrivers/libqsqlite")) {
                *static_cast<std::string*>(out) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

// The object that defines the function at addr.
const void* ObjectOf(const void* addr) {
    Dl_info info{};
    if (!addr || dladdr(addr, &info) == 0) return nullptr;
    return info.dli_fbase;
}

bool PluginUsesOurSqlite() {
    const std::string plugin = LoadedSqlitePlugin();
    if (plugin.empty()) return false;
    void* h = dlopen(plugin.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h) return false;
    // Resolved in the plugin's own scope: its copy if it carries one, else its libsqlite3.
    void* theirs = dlsym(h, "sqlite3_prepare_v3");
    dlclose(h);
    const void* ours = ObjectOf(reinterpret_cast<const void*>(&sqlite3_prepare_v3));
    return theirs && ours && ObjectOf(theirs) == ours;
}

template <typename T>
T* HandleOf(const QSqlDatabase& db, const char* driver, std::initializer_list<const char*> typeNames) {
    if (!db.isValid() || db.driverName() != QLatin1String(driver) || !db.driver()) return nullptr;
    const QVariant h = db.driver()->handle();
    if (!h.isValid()) return nullptr;
    for (const char* t : typeNames)
        if (qstrcmp(h.typeName(), t) == 0) return *static_cast<T* const*>(h.constData());
    return nullptr;
}

}  // namespace

bool SqliteHandleUsable() {
    // The plugin is loaded with the first QSQLITE connection; ask again until it is there.
    static bool usable = false;
    if (!usable) usable = PluginUsesOurSqlite();
    return usable;
}

sqlite3* SqliteHandleOf(const QSqlDatabase& db) {
    sqlite3* s = HandleOf<sqlite3>(db, "QSQLITE", {"sqlite3*"});
    return s && SqliteHandleUsable() ? s : nullptr;
}

PGconn* PgConnOf(const QSqlDatabase& db) {
    // Qt registers the handle's type as "PGconn*" or, by the struct's own name, "pg_conn*".
    return HandleOf<PGconn>(db, "QPSQL", {"PGconn*", "pg_conn*"});
}

bool PgConnectionBad(const QSqlDatabase& db) {
    const PGconn* pg = PgConnOf(db);
    return pg && PQstatus(pg) == CONNECTION_BAD;
}

QString PgBrokenText(const QSqlDatabase& db) {
    const PGconn* pg = PgConnOf(db);
    return pg && PQstatus(pg) == CONNECTION_BAD ? QString::fromUtf8(PQerrorMessage(pg)).trimmed() : QString();
}

int PgSocketOf(const QSqlDatabase& db) {
    const PGconn* pg = PgConnOf(db);
    return pg && PQstatus(pg) == CONNECTION_OK ? PQsocket(pg) : -1;
}

QString PgParameter(const QSqlDatabase& db, const char* name) {
    if (const PGconn* pg = PgConnOf(db))
        if (const char* v = PQparameterStatus(pg, name)) return QString::fromLatin1(v);
    return QString();
}

}  // namespace app

#else   // Qt SQL is the only route

namespace app {

sqlite3* SqliteHandleOf(const QSqlDatabase&) { return nullptr; }
PGconn* PgConnOf(const QSqlDatabase&) { return nullptr; }
bool SqliteHandleUsable() { return false; }
bool PgConnectionBad(const QSqlDatabase&) { return false; }
QString PgBrokenText(const QSqlDatabase&) { return QString(); }
int PgSocketOf(const QSqlDatabase&) { return -1; }
QString PgParameter(const QSqlDatabase&, const char*) { return QString(); }

}  // namespace app

#endif
