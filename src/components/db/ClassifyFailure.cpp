#include "components/db/ConnectionRegistry.h"

#include "components/db/DriverFailure.h"

#include "components/db/NativeHandle.h"
#include "components/db/SqliteFailure.h"

#include <QSqlDatabase>
#include <QSqlError>


#include <algorithm>

namespace app {

static QString Seconds(int ms) {
    const int s = std::max(1, (ms + 999) / 1000);
    return s == 1 ? QStringLiteral("1 Sekunde") : QStringLiteral("%1 Sekunden").arg(s);
}

bool ServerTakesNoWrites(const QString& sqlState) { return sqlState == u"25006"; }

QString PoolerRefusal(const QString& driverText) {
    struct Refusal {
        const char* word;   // what PgBouncer's message holds
        const char* note;
    };
    static const Refusal refusals[] = {
        {"max_client_conn", "Der Verbindungs-Pooler nimmt keine weiteren Verbindungen an (max_client_conn erreicht)."},
        {"no more connections allowed", "Der Verbindungs-Pooler nimmt keine weiteren Verbindungen an."},
        {"query_wait_timeout", "Der Verbindungs-Pooler hatte in der erlaubten Wartezeit (query_wait_timeout) keine "
                               "freie Verbindung zum Datenbankserver."},
        {"pgbouncer cannot connect to server", "Der Verbindungs-Pooler erreicht den Datenbankserver nicht."},
        {"server_login_retry", "Der Verbindungs-Pooler erreicht den Datenbankserver nicht."},
        {"no such database", "Der Verbindungs-Pooler kennt die angegebene Datenbank nicht (Abschnitt [databases] "
                             "seiner Konfiguration)."},
        {"client_login_timeout", "Die Anmeldung beim Verbindungs-Pooler hat zu lange gedauert (client_login_timeout)."},
        {"idle transaction timeout", "Der Verbindungs-Pooler hat die Verbindung wegen einer zu lange offenen "
                                     "Transaktion beendet (idle_transaction_timeout)."},
    };
    for (const Refusal& r : refusals)
        if (driverText.contains(QLatin1String(r.word), Qt::CaseInsensitive)) return QString::fromUtf8(r.note);
    return QString();
}

DbFailure ClassifyFailure(const QString& name, const QSqlError& error) { return ClassifyFailure(name, FailureOf(error)); }

DbFailure ClassifyFailure(const QString& name, const DriverFailure& error) {
    RegistryEntry* e = FindRegistered(name);
    const QSqlDatabase db = QSqlDatabase::database(name, false);
    const DbTimeouts t = e ? e->timeouts : DbTimeouts::Defaults();
    const bool watchFired = error.silent || (e && e->watch && AnswerWatchFired(e->watch));
    if (db.driverName() == QLatin1String("QSQLITE")) {
        DbFailure f = ClassifySqliteFailure(error, error.connectionGone || !db.isOpen(), e != nullptr);
        if (f.kind == FailureKind::Broken && e) e->broken = true;
        return f;
    }
    QString code = error.code;
    if (e && !e->sqlState.isEmpty()) {
        code = e->sqlState;   // ODBC's SQLSTATE rather than the driver's own number
        e->sqlState.clear();
    }
    const QString text = error.message + u' ' + error.context;
    const bool readOnly = ServerTakesNoWrites(code);
    const bool broken = watchFired || readOnly || error.connectionGone || code.startsWith(u"08") ||
                        code == u"57P01" || code == u"57P02" || code == u"57P03" ||
                        PgConnectionBad(db) || (db.isValid() && !db.isOpen()) ||
                        (db.driverName() == QLatin1String("QODBC") &&
                         (text.contains(u"08S01") || text.contains(u"08003") || text.contains(u"08006"))) ||
                        // psqlODBC gives the first failure after the server ended the session as HY000.
                        (e && e->odbcSocket.valid() && !Connected(e->odbcSocket));
    if (broken && e) e->broken = true;
    const QString noAnswer = QStringLiteral("Der Datenbankserver hat nicht innerhalb von %1 geantwortet.");
    if (watchFired)
        return {FailureKind::NoAnswer,
                noAnswer.arg(Seconds(t.noAnswerMs)) +
                    QStringLiteral(" Die Verbindung wird beim nächsten Versuch neu aufgebaut."),
                code};
    // 57014: statement_timeout (also how psqlODBC runs its query timeout); HYT00: ODBC's own.
    if (code == u"57014" || code == u"HYT00" || text.contains(u"HYT00"))
        return {FailureKind::NoAnswer, noAnswer.arg(Seconds(t.statementMs)), code};
    if (readOnly)
        return {FailureKind::Broken,
                QStringLiteral("Der Datenbankserver nimmt gerade keine Änderungen an (er ist nur lesbar, etwa während "
                               "der Umschaltung auf einen anderen Server); es wurde nichts gespeichert.") +
                    (e ? QStringLiteral(" Beim nächsten Versuch wird die Verbindung neu aufgebaut.") : QString()),
                code, true};
    if (const QString pooler = PoolerRefusal(text); !pooler.isEmpty() && (broken || code.isEmpty()))
        return {broken ? FailureKind::Broken : FailureKind::Other,
                pooler + (broken && e ? QStringLiteral(" Beim nächsten Versuch wird die Verbindung neu aufgebaut.")
                                      : QString()),
                code, true};
    if (broken && !e)
        return {FailureKind::Broken, QStringLiteral("Die Verbindung zum Datenbankserver ist abgebrochen."), code};
    if (broken)
        return {FailureKind::Broken,
                QStringLiteral("Die Verbindung zum Datenbankserver ist abgebrochen; sie wird beim nächsten Versuch "
                               "neu aufgebaut."),
                code};
    return {FailureKind::Other, QString(), code};
}

}  // namespace app
