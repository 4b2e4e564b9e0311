#pragma once
// What the windows require of the database access component.
#include "common/Value.h"
#include <QString>
#include <cstdint>
#include <memory>

namespace app {

// The DBMS a connection talks to, as its driver reports it.
enum class Dbms { SQLite, PostgreSQL, SqlServer, Other };
QString DbmsName(Dbms d);

class DbField {
public:
    virtual ~DbField() = default;
    virtual Value GetValue() const = 0;   // number, text, date or null
};

class DbFields {
public:
    virtual ~DbFields() = default;
    // Column name as the query's select list writes it; Error(ColumnNotFound) when absent.
    virtual std::shared_ptr<DbField> Item(const Value& name) = 0;
};

// Forward-only cursor standing on the first row. Dropping it without Close releases the query.
class DbRecordset {
public:
    virtual ~DbRecordset() = default;
    virtual bool IsEOF() const = 0;        // the EOF property (EOF is a C macro)
    virtual void MoveNext() = 0;
    virtual std::shared_ptr<DbFields> Fields() = 0;
    virtual void Close() = 0;
    // Fields().Item(column).GetValue() in one call (the same value and the same errors); a
    // recordset may answer it without handing out its field objects for every row.
    virtual Value FieldValue(const QString& column);
};

class DbConnection {
public:
    virtual ~DbConnection() = default;
    // The windows always pass 4, 0, 3.
    virtual std::shared_ptr<DbRecordset> OpenRecordset(const QString& sql, int32_t cursorType,
                                                       int32_t lockType, int32_t options) = 0;
    virtual void Close() = 0;
};

class ConnectionFactory {
public:
    virtual ~ConnectionFactory() = default;
    // Returns an open connection or raises an Error with number and description (never the password).
    virtual std::shared_ptr<DbConnection> OpenConnection(QString& connectString, int32_t& options,
                                                         int16_t& mode, QString& extra) = 0;
};

class SettingsReader {
public:
    virtual ~SettingsReader() = default;
    // The stored value, or the default when nothing is stored.
    virtual Value ReadSetting(QString& application, QString& section, QString& key, Value& defaultValue) = 0;
};

}  // namespace app
