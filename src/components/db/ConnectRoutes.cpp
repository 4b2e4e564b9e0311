// Which route a connect string takes, and what its keys mean on the program's own routes.
#include "common/Error.h"
#include "components/db/ConnectString.h"
#include "components/db/OpenFailed.h"

#include <initializer_list>
#include <span>

namespace app {

namespace {

using Keys = std::span<const char* const>;

// The keys each route reads, in the order they count; of a group the first present one wins.
constexpr const char* kSqliteFile[] = {"Data Source", "DataSource", "Database"};
constexpr const char* kHost[] = {"Host", "Server", "Data Source"};
constexpr const char* kPort[] = {"Port"};
constexpr const char* kDatabase[] = {"Database", "Initial Catalog"};
constexpr const char* kUser[] = {"User ID", "UID", "User"};
constexpr const char* kPassword[] = {"Password", "Pwd"};

QString FirstOf(const ConnectString& cs, Keys keys) {
    for (const char* k : keys) {
        const QString key = QString::fromLatin1(k);
        if (cs.Has(key)) return cs.Get(key);
    }
    return QString();
}

// A key the route does not read would be dropped without a word (a misspelt "Pasword" only shows
// later as a failed login): it is named instead.
void RefuseUnknownKeys(const ConnectString& cs, const QString& route, std::initializer_list<Keys> groups) {
    QStringList known;
    for (const Keys& group : groups)
        for (const char* k : group)
            if (!known.contains(QLatin1String(k), Qt::CaseInsensitive)) known << QString::fromLatin1(k);
    for (const QString& key : cs.keys) {
        if (key.compare(u"provider", Qt::CaseInsensitive) == 0 || known.contains(key, Qt::CaseInsensitive)) continue;
        throw Error(ErrorNo::NotSupported,
                    HidePasswordsIn(QStringLiteral("Der Schlüssel „%1“ einer %2-Verbindungszeichenfolge wird hier nicht "
                                                   "unterstützt (möglich: %3).")
                                        .arg(key, route, known.join(QStringLiteral(", ")))));
    }
}

}  // namespace

ConnectKind KindOf(const ConnectString& cs) {
    const QString provider = cs.Get(QStringLiteral("provider"));
    if (!provider.isEmpty()) {
        if (provider.compare(u"SQLite", Qt::CaseInsensitive) == 0) {
            RefuseUnknownKeys(cs, QStringLiteral("SQLite"), {kSqliteFile});
            return ConnectKind::SQLite;
        }
        if (provider.compare(u"PostgreSQL", Qt::CaseInsensitive) == 0) {
            RefuseUnknownKeys(cs, QStringLiteral("PostgreSQL"), {kHost, kPort, kDatabase, kUser, kPassword});
            return ConnectKind::PostgreSQL;
        }
        // "MSDASQL.1" is how ADO itself writes the ODBC provider.
        if (provider.compare(u"MSDASQL", Qt::CaseInsensitive) == 0 ||
            provider.startsWith(QStringLiteral("MSDASQL."), Qt::CaseInsensitive))
            return ConnectKind::Odbc;
        if (IsSqlServerProvider(provider)) {
            SqlServerAsOdbc(cs, QString());   // refuses here what can never open, before it is stored
            return ConnectKind::SqlServer;
        }
        if (provider.startsWith(u"Microsoft.Jet.OLEDB", Qt::CaseInsensitive) ||
            provider.startsWith(u"Microsoft.ACE.OLEDB", Qt::CaseInsensitive))
            throw Error(ErrorNo::NotSupported,
                        QStringLiteral("Der Provider „%1“ öffnet Access-Datenbankdateien (Jet/ACE); Datenbankdateien "
                                       "dieser Art werden hier nicht unterstützt (möglich: SQLite, PostgreSQL, "
                                       "SQL Server, ODBC mit Driver= oder DSN=).")
                            .arg(HidePasswordsIn(provider)));
        throw Error(ErrorNo::ProviderUnknown,
                    QStringLiteral("Der Datenbank-Provider „%1“ wird nicht unterstützt "
                                   "(möglich: SQLite, PostgreSQL, SQL Server, ODBC mit Driver= oder DSN=).")
                        .arg(HidePasswordsIn(provider)));
    }
    if (cs.Has(QStringLiteral("driver")) || cs.Has(QStringLiteral("dsn"))) return ConnectKind::Odbc;
    throw Error(ErrorNo::ProviderUnknown,
                QStringLiteral("Die Verbindungszeichenfolge nennt keine Datenbank (möglich: Provider=SQLite, "
                               "Provider=PostgreSQL, Provider=SQLOLEDB für SQL Server, ODBC mit Driver= oder DSN=)."));
}

QString SqliteFileOf(const ConnectString& cs) {
    const QString file = FirstOf(cs, kSqliteFile);
    if (file.isEmpty()) throw OpenFailed(QStringLiteral("Es ist keine Datenbankdatei angegeben (Data Source=...)."));
    return file;
}

ServerLogin PostgresLoginOf(const ConnectString& cs) {
    ServerLogin login;
    const QString portText = FirstOf(cs, kPort);
    if (!portText.isEmpty()) {
        bool ok = false;
        login.port = portText.toInt(&ok);
        if (!ok || login.port < 1 || login.port > 65535)
            throw OpenFailed(QStringLiteral("Die Portnummer „%1“ ist ungültig.").arg(HidePasswordsIn(portText)));
    }
    login.host = FirstOf(cs, kHost);
    login.database = FirstOf(cs, kDatabase);
    login.user = FirstOf(cs, kUser);
    login.password = FirstOf(cs, kPassword);
    return login;
}

}  // namespace app
