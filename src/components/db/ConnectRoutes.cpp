// Which route a connect string takes, and what its keys mean on the program's own routes.
#include "common/Error.h"
#include "components/db/ConnectString.h"
#include "components/db/OpenFailed.h"

#include <QFileInfo>
#include <QRegularExpression>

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
// libpq's own names: an administrator finds them in libpq's documentation as they are.
constexpr const char* kTargetSessionAttrs[] = {"target_session_attrs"};
constexpr const char* kService[] = {"Service"};
constexpr const char* kSslMode[] = {"sslmode"};
constexpr const char* kSslRootCert[] = {"sslrootcert"};

QString FirstOf(const ConnectString& cs, Keys keys) {
    for (const char* k : keys) {
        const QString key = QString::fromLatin1(k);
        if (cs.Has(key)) return cs.Get(key);
    }
    return QString();
}

// The key of the group as the string writes it (for a message), the first name of the group if absent.
QString WrittenKey(const ConnectString& cs, Keys keys) {
    for (const char* k : keys) {
        for (const QString& written : cs.keys)
            if (written.compare(QLatin1String(k), Qt::CaseInsensitive) == 0) return written;
    }
    return QString::fromLatin1(keys.front());
}

// A value in libpq's conninfo quoting. Qt hands its connect options on with every ';' turned into
// a blank, so a value holding one would reach libpq changed: it is refused instead.
QString LibpqOption(const char* key, const QString& value, const QString& writtenKey) {
    if (value.contains(u';'))
        throw OpenFailed(QStringLiteral("Der Wert von „%1“ darf kein Semikolon enthalten.").arg(writtenKey));
    QString quoted = value;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return QString::fromLatin1(key) + QStringLiteral("='") + quoted + u'\'';
}

void CheckOneOf(const QString& value, const QString& writtenKey, const QStringList& allowed) {
    if (!allowed.contains(value.trimmed()))
        throw OpenFailed(QStringLiteral("Der Wert „%1“ für „%2“ ist ungültig (möglich: %3).")
                             .arg(HidePasswordsIn(value), writtenKey, allowed.join(QStringLiteral(", "))));
}

// A key that takes one of a few words (libpq's own key, the first of keys): checked, then as libpq takes it.
QString OneOfOption(const ConnectString& cs, Keys keys, const QStringList& allowed) {
    const QString value = FirstOf(cs, keys);
    const QString key = WrittenKey(cs, keys);
    CheckOneOf(value, key, allowed);
    return LibpqOption(keys.front(), value.trimmed(), key);
}

// A host list without the blanks around its commas (libpq would take them into the names), and no
// empty entry (libpq would take it for its default host).
QStringList HostsOf(const QString& hosts, const QString& writtenKey) {
    if (hosts.isEmpty()) return {QString()};
    QStringList list = hosts.split(u',');
    for (QString& h : list) {
        h = h.trimmed();
        if (h.isEmpty())
            throw OpenFailed(QStringLiteral("Die Serverliste in „%1“ enthält einen leeren Eintrag.").arg(writtenKey));
    }
    return list;
}

// A port list: one port for every host, or one per host, as libpq takes it.
QStringList PortsOf(const QString& text, int hosts, const QString& hostKey) {
    QStringList ports;
    for (const QString& part : text.split(u',')) {
        bool ok = false;
        const int port = part.trimmed().toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            throw OpenFailed(QStringLiteral("Die Portnummer „%1“ ist ungültig.").arg(HidePasswordsIn(part.trimmed())));
        ports << QString::number(port);
    }
    if (ports.size() > 1 && ports.size() != hosts)
        throw OpenFailed(QStringLiteral("Es sind %1 Ports für %2 Server in „%3“ angegeben (möglich: ein Port für "
                                        "alle oder einer je Server).")
                             .arg(ports.size())
                             .arg(hosts)
                             .arg(hostKey));
    return ports;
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
            RefuseUnknownKeys(cs, QStringLiteral("PostgreSQL"),
                              {kHost, kPort, kDatabase, kUser, kPassword, kTargetSessionAttrs, kService, kSslMode,
                               kSslRootCert});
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
    const QString hostKey = WrittenKey(cs, kHost);
    const QStringList hostList = HostsOf(FirstOf(cs, kHost), hostKey);
    login.host = hostList.join(u',');
    const int hosts = int(hostList.size());
    const QString portText = FirstOf(cs, kPort);
    if (!portText.isEmpty()) {
        const QStringList ports = PortsOf(portText, hosts, hostKey);
        if (ports.size() == 1) login.port = ports.front().toInt();
        else login.libpqOptions << LibpqOption("port", ports.join(u','), WrittenKey(cs, kPort));
    }
    login.database = FirstOf(cs, kDatabase);
    login.user = FirstOf(cs, kUser);
    login.password = FirstOf(cs, kPassword);
    if (cs.Has(QStringLiteral("target_session_attrs")))
        login.libpqOptions << OneOfOption(cs, kTargetSessionAttrs,
                                          {QStringLiteral("any"), QStringLiteral("read-write"), QStringLiteral("read-only"),
                                           QStringLiteral("primary"), QStringLiteral("standby"),
                                           QStringLiteral("prefer-standby")});
    if (cs.Has(QStringLiteral("service"))) {
        const QString value = FirstOf(cs, kService);
        const QString key = WrittenKey(cs, kService);
        // A section name of pg_service.conf.
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_.-]+$"));
        if (!name.match(value).hasMatch())
            throw OpenFailed(QStringLiteral("Der Dienstname „%1“ in „%2“ ist ungültig (erlaubt: Buchstaben, Ziffern, "
                                            "„_“, „.“ und „-“).")
                                 .arg(HidePasswordsIn(value), key));
        login.libpqOptions << LibpqOption("service", value, key);
    }
    if (cs.Has(QStringLiteral("sslmode")))
        login.libpqOptions << OneOfOption(cs, kSslMode,
                                          {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                           QStringLiteral("require"), QStringLiteral("verify-ca"),
                                           QStringLiteral("verify-full")});
    if (cs.Has(QStringLiteral("sslrootcert"))) {
        const QString value = FirstOf(cs, kSslRootCert);
        const QString key = WrittenKey(cs, kSslRootCert);
        const QString option = LibpqOption("sslrootcert", value, key);
        if (!QFileInfo(value).isFile() || !QFileInfo(value).isReadable())
            throw OpenFailed(QStringLiteral("Die Zertifikatsdatei „%1“ aus „%2“ ist nicht lesbar oder existiert nicht.")
                                 .arg(HidePasswordsIn(value), key));
        login.libpqOptions << option;
    }
    return login;
}

}  // namespace app
