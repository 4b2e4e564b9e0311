/*
 * Tests whether the stored connection can be used and reports the result on the console. For
 * SQLite the file is checked before the open; then the database is opened and checked, and the
 * companies are counted if nothing was found. Problems collect in one list, which goes to stderr
 * with return value 1; an empty list gives 0.
 */
#include "tools/admin/CheckCommand.h"

#include "common/Error.h"
#include "components/db/ConnectString.h"
#include "components/db/QtDb.h"
#include "tools/admin/Connection.h"
#include "tools/schema/Check.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

namespace app {

namespace {

void out(const QString& text) { QTextStream(stdout) << text << '\n'; }

// Closes the connection before the Qt SQL objects go away.
struct Closer {
    // Refers to the caller's pointer, so the closer must be declared after it and is destroyed
    // first. Errors from Close are swallowed, since an exception leaving a destructor ends the
    // program.
    std::shared_ptr<QtDbConnection>& c;
    ~Closer() {
        try {
            if (c) c->Close();
        } catch (...) {
        }
        c.reset();
    }
};

}  // namespace

int RunCheck(QStringList& secrets) {
    const ConnectionInForce stored = StoredConnection();
    // Filled before the open, so the caller has the secrets even if the open throws.
    secrets = SecretsOf(stored.text);
    const ConnectString cs = ParseConnectString(stored.text);
    out(SourceLine(stored));

    // Before the open: SQLite cannot even switch to its journal mode in a folder it may not write.
    QStringList problems;
    if (KindOf(cs) == ConnectKind::SQLite) problems = SqliteFileProblems(SqliteFileOf(cs));

    std::shared_ptr<QtDbConnection> connection;
    Closer closer{connection};
    try {
        QtConnectionFactory factory;
        connection = factory.Open(stored.text);
    } catch (const Error&) {
        // The file's rights already say why; else the open's own reason, as for the other commands.
        if (problems.isEmpty()) throw;
    }
    qint64 companies = -1;
    if (connection) {
        out(QStringLiteral("Datenbanksystem: %1").arg(DbmsName(connection->GetDbms())));
        const CheckResult result = CheckDatabase(connection->Database(), connection->GetDbms(), problems.isEmpty());
        if (!result.login.isEmpty())
            out((connection->GetDbms() == Dbms::SQLite ? QStringLiteral("Benutzer: %1") : QStringLiteral("Anmeldung: %1"))
                    .arg(result.login));
        problems += result.problems;
        if (problems.isEmpty()) {
            // The query lives in this inner block, so it is gone before the closer shuts the
            // connection.
            QSqlQuery q(connection->Database());
            q.setForwardOnly(true);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM Company")) && q.next()) companies = q.value(0).toLongLong();
            else problems << QStringLiteral("Die Mandanten konnten nicht gezählt werden: %1").arg(q.lastError().text());
        }
    }
    if (!problems.isEmpty()) {
        QTextStream err(stderr);
        for (const QString& p : problems) err << "Fehler: " << ScrubSecrets(p, secrets).simplified() << '\n';
        return 1;
    }
    out(QStringLiteral("Mandanten: %1").arg(companies));
    out(QStringLiteral("App7316 kann mit dieser Datenbank und dieser Anmeldung arbeiten."));
    return 0;
}

}  // namespace app
