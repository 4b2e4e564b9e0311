#include "components/db/QtDb.h"

#include "common/Error.h"
#include "components/db/ConnectString.h"
#include "components/db/DriverText.h"
#include "components/db/NativeHandle.h"
#include "components/db/OdbcProbe.h"
#include "components/db/OpenFailed.h"
#include "components/db/SqliteUri.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>


#include <functional>
#include <memory>

namespace app {

namespace {

QString NewConnectionName() {
    static QAtomicInt counter;
    return QStringLiteral("app7316_db_%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

// How one route opens: the Qt driver, its settings before open, and what must hold right after
// (the driver's failure text, or nothing).
struct Route {
    QString driver;
    QString sqliteFile;   // the file whose identity is kept, SQLite only
    std::function<void(QSqlDatabase&)> configure;
    std::function<QString(QSqlDatabase&)> afterOpen = [](QSqlDatabase&) { return QString(); };
    std::function<void(QSqlDatabase&)> withoutStartupOption = nullptr;   // PostgreSQL: the settings for a pooler
};

Route SqliteRoute(const ConnectString& cs, bool createMissingFile, const DbTimeouts& t) {
    const QString file = SqliteFileOf(cs);
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir(folder).exists())
        throw Error(ErrorNo::DatabaseOpenFailed,
                    QStringLiteral("Der Ordner der Datenbankdatei existiert nicht: %1").arg(HidePasswordsIn(folder)));
    if (!createMissingFile && !QFileInfo::exists(file))
        throw Error(ErrorNo::DatabaseOpenFailed, SqliteFileMissing(HidePasswordsIn(file)));
    return {QStringLiteral("QSQLITE"), file,
            // A URI: opened read-write without create (also every later open), unless the schema tool
            // may create it.
            [uri = SqliteUri(file, createMissingFile ? "rwc" : "rw"), busyMs = t.sqliteBusyMs](QSqlDatabase& db) {
                db.setDatabaseName(uri);
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_URI").arg(busyMs));
            },
            // Readers do not block the writer; also shows a file that is no database at all.
            [found = SqliteUri(file, "rw")](QSqlDatabase& db) {
                for (const QString& pragma :
                     {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA foreign_keys=ON")}) {
                    QSqlQuery q(db);
                    if (!q.exec(pragma)) return DriverText(q.lastError());
                }
                db.setDatabaseName(found);   // it exists now: a later open must find it
                return QString();
            }};
}

// No statement of ours after the connect: a SET of the session would stay behind on a pooler's
// server connection for other clients, and each one costs a round trip at start-up. The statement
// bound goes with the start-up packet, and into each write transaction (WriteTransaction) for
// where a pooler drops it.
Route PostgresRoute(const ConnectString& cs, const DbTimeouts& t) {
    const ServerLogin login = PostgresLoginOf(cs);
    QStringList options{t.PostgresOptions()};
    options << login.libpqOptions;
    Route route{QStringLiteral("QPSQL"), QString(),
                [login, options = options.join(u';'), startup = t.PostgresStartupOption()](QSqlDatabase& db) {
                    db.setHostName(login.host);
                    if (login.port > 0) db.setPort(login.port);
                    db.setDatabaseName(login.database);
                    db.setUserName(login.user);
                    db.setPassword(login.password);
                    db.setConnectOptions(options + u';' + startup);
                },
                // A pooler may accept the login and end the session at the driver's first statement
                // (no free server connection in time): QPSQL opens regardless, libpq keeps the why.
                [](QSqlDatabase& db) {
                    const QString why = PgBrokenText(db);
                    if (!PgConnectionBad(db)) return QString();
                    return QStringLiteral("Der Server hat die Verbindung gleich nach der Anmeldung beendet; hinter einem "
                                          "Verbindungs-Pooler heißt das meist, dass in dessen Wartezeit keine "
                                          "Verbindung zum Datenbankserver frei wurde. ") +
                           why;
                }};
    route.withoutStartupOption = [options = options.join(u';')](QSqlDatabase& db) { db.setConnectOptions(options); };
    return route;
}

// PgBouncer refuses a start-up option it was not told to ignore: such a pooler gets none.
bool RefusedStartupOption(const QString& failure) {
    return failure.contains(u"unsupported startup parameter", Qt::CaseInsensitive);
}

Route OdbcRoute(const ConnectString& cs, const DbTimeouts& t) {
    const QString name = QodbcDatabaseName(cs);
    return {QStringLiteral("QODBC"), QString(), [name, options = t.OdbcOptions()](QSqlDatabase& db) {
                db.setDatabaseName(name);
                db.setConnectOptions(options);
            }};
}

QString SqlServerDriver(const QString& chosen) {
    if (!chosen.isEmpty()) return chosen;
    QString application = QString::fromLatin1(kSqlServerDriverApplication);
    QString section = QString::fromLatin1(kSqlServerDriverSection);
    QString key = QString::fromLatin1(kSqlServerDriverKey);
    Value fallback = Value::Text(QString::fromLatin1(kDefaultSqlServerDriver));
    const QString stored = QtSettingsReader().ReadSetting(application, section, key, fallback).ToText().trimmed();
    return stored.isEmpty() ? fallback.ToText() : stored;
}

Route RouteFor(const ConnectString& cs, const QtConnectionFactory& factory) {
    const DbTimeouts& t = factory.timeouts;
    switch (KindOf(cs)) {
    case ConnectKind::SQLite: return SqliteRoute(cs, factory.createMissingSqliteFile, t);
    case ConnectKind::PostgreSQL: return PostgresRoute(cs, t);
    case ConnectKind::SqlServer:
        return OdbcRoute(SqlServerAsOdbc(cs, SqlServerDriver(factory.sqlServerOdbcDriver)), t);
    case ConnectKind::Odbc: break;
    }
    return OdbcRoute(cs, t);
}

}  // namespace

std::shared_ptr<DbConnection> QtConnectionFactory::OpenConnection(QString& connectString, int32_t&, int16_t&,
                                                                  QString&) {
    return Open(connectString);
}

std::shared_ptr<QtDbConnection> QtConnectionFactory::Open(const QString& connectString) {
    const ConnectString cs = ParseConnectString(connectString);
    const QStringList secrets = SecretsOf(cs);
    // A route's refusal may quote a value (a file, a port, a key): no secret of the string in it.
    const Route route = [&] {
        try {
            return RouteFor(cs, *this);
        } catch (const Error& e) {
            throw Error(e.Number(), ScrubSecrets(e.Description(), secrets));
        }
    }();

    if (!QSqlDatabase::isDriverAvailable(route.driver))
        throw OpenFailed(QStringLiteral("Der Qt-Datenbanktreiber %1 ist nicht installiert.").arg(route.driver));

    const QString name = NewConnectionName();
    QString failure;
    Dbms dbms = Dbms::Other;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(route.driver, name);
        route.configure(db);
        bool open = db.open();
        if (!open && route.withoutStartupOption && RefusedStartupOption(DriverText(db.lastError()))) {
            route.withoutStartupOption(db);   // kept for every later open of this connection
            open = db.open();
        }
        if (!open) {
            failure = DriverText(db.lastError());
        } else {
            failure = route.afterOpen(db);
            if (failure.isEmpty()) dbms = DetectDbms(db);
            else db.close();
        }
    }
    if (!failure.isEmpty()) {
        QSqlDatabase::removeDatabase(name);
        // Gone between the check above and the open: the same refusal.
        if (!route.sqliteFile.isEmpty() && !createMissingSqliteFile && !QFileInfo::exists(route.sqliteFile))
            throw Error(ErrorNo::DatabaseOpenFailed, SqliteFileMissing(HidePasswordsIn(route.sqliteFile)));
        const QString pooler = PoolerRefusal(failure);
        throw OpenFailed(pooler.isEmpty() ? ScrubSecrets(failure, secrets)
                                          : pooler + QStringLiteral(" Meldung: ") + ScrubSecrets(failure, secrets));
    }
    // Found broken later, it is opened again with these same settings and the same session setup.
    RegisterConnection(name, timeouts,
                       {[secrets](const QString& text) { return ScrubSecrets(text, secrets); },
                        route.afterOpen, route.sqliteFile});
    return std::make_shared<QtDbConnection>(name, dbms);
}

}  // namespace app
