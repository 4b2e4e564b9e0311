#pragma once
// What the check asks of a database's catalog, one implementation per DBMS (CheckCatalog.cpp), and
// the table of what App7316 needs (Check.cpp).
#include "components/db/DbInterfaces.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace app::check {

// How the program uses a column's values: compares and orders them as numbers, binds text into it,
// or only shows them.
enum class Use { Number, Text, Any };
struct ColumnNeed {
    const char* name;
    Use use;
};

enum Right : unsigned { Select = 1, Insert = 2, Update = 4, Delete = 8 };
struct ObjectNeed {
    const char* name;
    unsigned rights;
    std::vector<ColumnNeed> columns;
    bool written;   // one of the position tables
};
// The tables and views the program reads, then the two it writes.
const std::vector<ObjectNeed>& ProgramObjects();
inline constexpr const char* kPositionTable = "App7316Position";
inline constexpr const char* kRecordIdColumn = "PosRecordId";

// A column's values as the database treats them: numbers, text, something else (a boolean, bytes,
// a date), or not known (SQLite: a column or view expression without a declared type).
enum class TypeClass { Number, Text, Other, Unknown };
struct ColumnFact {
    QString name;   // as the database spells it
    QString type;   // as the database names it
    TypeClass cls = TypeClass::Unknown;
    bool generated = false;   // the database hands out its values (SQL Server IDENTITY, SQLite's rowid)
    bool judgedByValues = false;   // SQLite without a declared type: cls is what the stored values are
};
struct ObjectFacts {
    bool found = false;
    bool isView = false;
    QString hiddenInSchema;   // PostgreSQL, when not found: it lies in a schema of the search path
                              // that the login may not use
    std::vector<ColumnFact> columns;
    unsigned granted = 0;     // of the rights asked for, those the login holds (for the columns found)
};

class Catalog {
public:
    virtual ~Catalog() = default;
    // The login whose rights count, as GRANT ... TO writes it.
    virtual QString login() = 0;
    // Error(QueryFailed) with the driver's text when the catalog cannot be read (a broken view).
    virtual ObjectFacts describe(const ObjectNeed& need) = 0;
    // Whether a column name of the database is the one the program's unquoted SQL means.
    virtual bool means(const QString& inDatabase, const QString& ours) const;
    // The record id column found: what keeps new ids from being handed out (sequence, identity, right).
    virtual QStringList recordIdProblems(const ColumnFact& column) = 0;
    // Hint after a missing right (PostgreSQL: the clerks' role of grants.sql); may be empty.
    virtual QString clerksRoleHint() { return {}; }

    // Fix statements.
    virtual QString addColumn(const QString& table, const QString& column, const QString& type) const;
    // Empty where the DBMS cannot change a column's type (SQLite).
    virtual QString changeType(const QString& table, const QString& column, const QString& type) const = 0;
    QString grant(const QStringList& rights, const QString& object, const QString& login) const;

    explicit Catalog(QSqlDatabase db) : db_(std::move(db)) {}

protected:
    QSqlDatabase db_;
};

std::unique_ptr<Catalog> CatalogFor(QSqlDatabase db, Dbms dbms);

// A read of the catalog: forward-only, values bound in order; Error(QueryFailed) with the driver's
// text when it fails.
class CatalogQuery {
public:
    CatalogQuery(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});
    bool next() { return q_.next(); }
    QVariant value(int i) const { return q_.value(i); }

private:
    QSqlQuery q_;
};

}  // namespace app::check
