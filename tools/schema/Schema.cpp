/*
 * Turns the SQL scripts compiled into the program into single statements and runs them in one
 * transaction. CreateSchema gathers both scripts, collects the names their CREATE statements
 * declare, compares these with what the database already holds, and opens the transaction only
 * when nothing clashes. A driver error reaches the caller as an Error through the handler that
 * SchemaFailure builds.
 */
#include "Schema.h"

#include "common/Error.h"
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

namespace app {

static QString folderOf(Dbms dbms) {
    switch (dbms) {
    case Dbms::SQLite: return QStringLiteral("sqlite");
    case Dbms::PostgreSQL: return QStringLiteral("postgresql");
    case Dbms::SqlServer: return QStringLiteral("sqlserver");
    case Dbms::Other: break;
    }
    throw Error(ErrorNo::InvalidArgument, QStringLiteral("Für dieses Datenbanksystem gibt es kein Schema."));
}

QStringList SchemaStatements(Dbms dbms, const QString& file) {
    // PostgreSQL and "schema" give ":/sql/postgresql/schema.sql".
    QFile f(QStringLiteral(":/sql/%1/%2.sql").arg(folderOf(dbms), file));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(ErrorNo::InvalidArgument, QStringLiteral("Schema-Datei fehlt: %1").arg(f.fileName()));
    QStringList out;
    QString current;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // A semicolon within or at the end of a line of SQL does not split, so one statement may
        // contain several. Two separators in a row yield no empty statement.
        if (line.trimmed() == QLatin1String(";")) {
            if (!current.trimmed().isEmpty()) out << current.trimmed();
            current.clear();
        } else if (!line.trimmed().startsWith(QLatin1String("--"))) {
            current += line + QLatin1Char('\n');
        }
    }
    // The last statement needs no separator line after it.
    if (!current.trimmed().isEmpty()) out << current.trimmed();
    return out;
}

WriteTransaction::FailureHandler SchemaFailure(QString context) {
    // The handler owns its copy of the context, since it is called after SchemaFailure has
    // returned.
    return [context = std::move(context)](const QSqlError& e) {
        QString text = e.text().trimmed();
        if (text.isEmpty()) text = QStringLiteral("unbekannter Datenbankfehler");
        // Both values go in with one arg call, so a "%1" inside the driver's text stays as it is.
        throw Error(ErrorNo::QueryFailed, QStringLiteral("%1: %2").arg(context, text));
    };
}

// Names of the tables and views the statements create, in script order.
static QStringList createdObjects(const QStringList& statements) {
    // The name has to follow TABLE or VIEW directly; a CREATE INDEX gives none.
    static const QRegularExpression re(QStringLiteral("^\\s*CREATE\\s+(?:TABLE|VIEW)\\s+([A-Za-z_][A-Za-z0-9_]*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    for (const QString& s : statements) {
        const auto m = re.match(s);
        if (m.hasMatch()) names << m.captured(1);
    }
    return names;
}

void CreateSchema(QSqlDatabase db, Dbms dbms) {
    // Joined before the check, so a clash in the second script is also found before anything is
    // created.
    QStringList statements = SchemaStatements(dbms, QStringLiteral("schema"));
    statements += SchemaStatements(dbms, QStringLiteral("positions"));

    // A database that already holds any of our tables is refused up front, with their names,
    // rather than with whatever the driver says about the first CREATE that collides.
    QStringList existing;
    // A name may come qualified by its schema: "sales.Company" is compared as "Company", a name
    // without a dot stays whole.
    for (const QString& t : db.tables(QSql::Tables) + db.tables(QSql::Views)) existing << t.section(QLatin1Char('.'), -1);
    QStringList clash;
    // Case is ignored because PostgreSQL folds unquoted names to lower case.
    for (const QString& name : createdObjects(statements))
        if (existing.contains(name, Qt::CaseInsensitive)) clash << name;
    if (!clash.isEmpty())
        throw Error(ErrorNo::InvalidArgument,
                    QStringLiteral("Die Datenbank enthält bereits Tabellen des Schemas (%1); "
                                   "das Schema wird nur in einer leeren Datenbank angelegt.")
                        .arg(clash.join(QStringLiteral(", "))));

    // All three DBMS take DDL inside a transaction: a failure leaves no half schema behind.
    WriteTransaction tx(db, dbms, SchemaFailure(QStringLiteral("Schema konnte nicht angelegt werden")));
    for (const QString& s : statements) tx.exec(s);
    tx.commit();
}

}  // namespace app
