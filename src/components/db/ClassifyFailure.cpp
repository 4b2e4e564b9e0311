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
    const bool broken = watchFired || error.connectionGone || code.startsWith(u"08") ||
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
