/*
 * Supplies the display names of the database systems and a shortcut that reads a recordset's field
 * by column name.
 */
#include "components/db/DbInterfaces.h"

#include "common/Error.h"

namespace app {

QString DbmsName(Dbms d) {
    switch (d) {
    case Dbms::SQLite: return QStringLiteral("SQLite");
    case Dbms::PostgreSQL: return QStringLiteral("PostgreSQL");
    case Dbms::SqlServer: return QStringLiteral("SQL Server");
    case Dbms::Other: break;
    }
    return QStringLiteral("anderes Datenbanksystem");
}

// Missing fields or an unknown column raise ObjectMissing; RaiseError must not return, as the
// pointer is used right after.
Value DbRecordset::FieldValue(const QString& column) {
    const std::shared_ptr<DbFields> fields = Fields();
    if (!fields) RaiseError(ErrorNo::ObjectMissing);
    const std::shared_ptr<DbField> field = fields->Item(Value::Text(column));
    if (!field) RaiseError(ErrorNo::ObjectMissing);
    return field->GetValue();
}

}  // namespace app
