#pragma once
// One write transaction for the schema and the demo data; rolled back unless committed.
#include "components/db/QtDb.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace app {

class SchemaTransaction {
public:
    // context starts every error description, e.g. "Schema konnte nicht angelegt werden".
    SchemaTransaction(QSqlDatabase db, Dbms dbms, QString context);
    ~SchemaTransaction();
    SchemaTransaction(const SchemaTransaction&) = delete;
    SchemaTransaction& operator=(const SchemaTransaction&) = delete;

    void exec(const QString& sql);
    QSqlQuery prepare(const QString& sql);
    // Runs a prepared statement with the values bound so far.
    void run(QSqlQuery& q);
    void commit();

    // Error(QueryFailed) "<context>: <driver text>"; rolls back first.
    [[noreturn]] void fail(const QSqlError& e);

private:
    void rollback() noexcept;
    QSqlDatabase db_;
    Dbms dbms_;
    QString context_;
    bool open_ = false;
};

}  // namespace app
