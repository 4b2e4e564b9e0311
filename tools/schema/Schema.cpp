#include "Schema.h"

#include "common/Error.h"
#include <QFile>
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
    QFile f(QStringLiteral(":/sql/%1/%2.sql").arg(folderOf(dbms), file));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(ErrorNo::InvalidArgument, QStringLiteral("Schema-Datei fehlt: %1").arg(f.fileName()));
    QStringList out;
    QString current;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.trimmed() == QLatin1String(";")) {
            if (!current.trimmed().isEmpty()) out << current.trimmed();
            current.clear();
        } else if (!line.trimmed().startsWith(QLatin1String("--"))) {
            current += line + QLatin1Char('\n');
        }
    }
    if (!current.trimmed().isEmpty()) out << current.trimmed();
    return out;
}

static void runAll(QSqlDatabase& db, const QStringList& statements) {
    for (const QString& s : statements) {
        QSqlQuery q(db);
        if (!q.exec(s))
            throw Error(ErrorNo::QueryFailed,
                        QStringLiteral("Schema konnte nicht angelegt werden: %1").arg(q.lastError().text()));
    }
}

void CreateSchema(QSqlDatabase db, Dbms dbms) {
    runAll(db, SchemaStatements(dbms, QStringLiteral("schema")));
    runAll(db, SchemaStatements(dbms, QStringLiteral("positions")));
}

}  // namespace app
