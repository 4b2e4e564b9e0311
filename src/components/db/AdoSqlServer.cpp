// ADO connect strings that existing installations keep for SQL Server, opened through ODBC.
#include "components/db/ConnectString.h"

#include "common/Error.h"

#include <QRegularExpression>

namespace app {

namespace {

// The ODBC key an ADO key becomes; nullptr: ADO's own option, without meaning on ODBC.
struct KeyMapping {
    const char* ado;   // lower-case
    const char* odbc;
};

constexpr KeyMapping kKeys[] = {
    {"provider", nullptr},
    {"data source", "Server"},
    {"server", "Server"},
    {"address", "Server"},
    {"addr", "Server"},
    {"network address", "Server"},
    {"initial catalog", "Database"},
    {"database", "Database"},
    {"user id", "UID"},
    {"uid", "UID"},
    {"password", "PWD"},
    {"pwd", "PWD"},
    {"application name", "APP"},
    {"workstation id", "WSID"},
    // whether ADO lets a program read the password back from an open connection
    {"persist security info", nullptr},
    {"packet size", nullptr},
    {"auto translate", nullptr},
    {"use procedure for prepare", nullptr},
    {"tag with column collation when possible", nullptr},
    // the login wait is bounded by the adapter itself
    {"connect timeout", nullptr},
    {"connection timeout", nullptr},
};

const KeyMapping* MappingOf(const QString& lowerKey) {
    for (const KeyMapping& m : kKeys)
        if (lowerKey == QLatin1String(m.ado)) return &m;
    return nullptr;
}

bool IsNo(const QString& value) {
    const QString v = value.trimmed().toLower();
    return v == u"false" || v == u"no" || v == u"0";
}

[[noreturn]] void NotSupported(const QString& what) {
    throw Error(ErrorNo::NotSupported, HidePasswordsIn(what));
}

}  // namespace

bool IsSqlServerProvider(const QString& provider) {
    static const QRegularExpression names(QStringLiteral(R"(^(SQLOLEDB|SQLNCLI(10|11)?|MSOLEDBSQL(19)?)(\.\d+)?$)"),
                                          QRegularExpression::CaseInsensitiveOption);
    return names.match(provider.trimmed()).hasMatch();
}

ConnectString SqlServerAsOdbc(const ConnectString& ado, const QString& driver) {
    ConnectString odbc;
    odbc.keys << QStringLiteral("Driver");
    odbc.values.insert(QStringLiteral("driver"), driver);
    for (const QString& key : ado.keys) {
        const QString lower = key.toLower();
        const QString value = ado.values.value(lower);
        if (lower == u"integrated security" || lower == u"trusted_connection") {
            if (IsNo(value)) continue;
            NotSupported(QStringLiteral("Die Windows-Anmeldung („%1“) wird hier nicht unterstützt: bitte User ID und "
                                        "Password einer SQL-Server-Anmeldung angeben.")
                             .arg(key));
        }
        if (lower == u"use encryption for data") {
            if (IsNo(value)) continue;
            NotSupported(QStringLiteral("Die Verschlüsselung der Verbindung („%1“) wird für SQL Server hier nicht "
                                        "unterstützt.")
                             .arg(key));
        }
        if (lower == u"network library" || lower == u"network") {
            if (value.compare(u"DBMSSOCN", Qt::CaseInsensitive) == 0) continue;   // TCP/IP, what ODBC uses anyway
            NotSupported(QStringLiteral("Die Netzwerkbibliothek „%1“ wird hier nicht unterstützt "
                                        "(nur TCP/IP, DBMSSOCN).")
                             .arg(value));
        }
        const KeyMapping* mapping = MappingOf(lower);
        if (!mapping)
            NotSupported(QStringLiteral("Der Schlüssel „%1“ einer SQL-Server-Verbindungszeichenfolge wird hier nicht "
                                        "unterstützt.")
                             .arg(key));
        if (!mapping->odbc) continue;
        const QString odbcKey = QString::fromLatin1(mapping->odbc);
        const QString odbcLower = odbcKey.toLower();
        if (!odbc.values.contains(odbcLower)) odbc.keys << odbcKey;
        odbc.values.insert(odbcLower, value);   // of two spellings the later counts, as in ADO
    }
    if (odbc.Get(QStringLiteral("server")).trimmed().isEmpty())
        throw Error(ErrorNo::ProviderUnknown,
                    QStringLiteral("Die Verbindungszeichenfolge für SQL Server nennt keinen Server (Data Source=...)."));
    return odbc;
}

}  // namespace app
