#pragma once
// Creates the standalone schema and fills demo data (used by app7316-admin and the tests).
#include "components/db/DbInterfaces.h"
#include "components/db/WriteTransaction.h"
#include <QSqlDatabase>
#include <QStringList>

namespace app {

// The statements of sql/<dbms>/<file>.sql (compiled in as resources), split at lines holding only ";".
QStringList SchemaStatements(Dbms dbms, const QString& file);
// Runs schema.sql and positions.sql in one go; Error with the database's message on failure.
void CreateSchema(QSqlDatabase db, Dbms dbms);
// Demo data: companies, orders (one company with more than 50), product classes, part types, positions.
void SeedDemo(QSqlDatabase db, Dbms dbms);
// For a write transaction of the schema or the demo data: Error(QueryFailed) "<context>: <driver text>".
WriteTransaction::FailureHandler SchemaFailure(QString context);

}  // namespace app
