#pragma once
// The floors: the same SQL through the drivers' C APIs (sqlite3, libpq) into plain structs, shown
// by a minimal QAbstractTableModel in a QTreeView. No App7316 code runs on this side.
#include <QAbstractTableModel>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct pg_conn;

namespace floorapi {

struct PositionRow {
    int32_t recordId = 0;
    QString key, keyKind, partNumber, unit, description;
    int32_t typeId = 0, productClass = 0;
    double unitPrice = 0, quantity = 0;
};

struct TextRow {   // company and order lists
    QString id, text, date;
};

// Column 0 and up as a list view shows them; numbers in the user's locale.
class PositionModel : public QAbstractTableModel {
public:
    std::vector<PositionRow> rows;
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 6; }
    QVariant data(const QModelIndex& index, int role) const override;
    void Reset(std::vector<PositionRow> r) {
        beginResetModel();
        rows = std::move(r);
        endResetModel();
    }
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, 5), {Qt::DisplayRole}); }
    void RemoveRow(int row) {
        beginRemoveRows({}, row, row);
        rows.erase(rows.begin() + row);
        endRemoveRows();
    }
    void Clear() { Reset({}); }
private:
    QLocale locale_;
};

class TextModel : public QAbstractTableModel {
public:
    explicit TextModel(int columns) : columns_(columns) {}
    std::vector<TextRow> rows;
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : columns_; }
    QVariant data(const QModelIndex& index, int role) const override;
    void Reset(std::vector<TextRow> r) {
        beginResetModel();
        rows = std::move(r);
        endResetModel();
    }
private:
    int columns_;
};

// A value bound to a statement: integer, double or text.
struct Param {
    enum Kind { Int, Double, Text } kind;
    int64_t i = 0;
    double d = 0;
    std::string s;
    static Param I(int64_t v) { return {Int, v, 0, {}}; }
    static Param D(double v) { return {Double, 0, v, {}}; }
    static Param T(std::string v) { return {Text, 0, 0, std::move(v)}; }
};

// One database reached by its C API. The statements are the ones the component runs.
class Db {
public:
    virtual ~Db() = default;
    virtual bool sqlite() const = 0;
    // Runs a statement; every cell of every row is handed to `row` as text (null -> nullopt).
    virtual void Query(const std::string& sql, const std::vector<Param>& params,
                       const std::function<void(int column, const char* text, int bytes)>& cell,
                       const std::function<void()>& rowEnd = {}) = 0;
    virtual int64_t Exec(const std::string& sql, const std::vector<Param>& params = {}) = 0;   // rows changed
    virtual void Begin() = 0;   // a write transaction (SQLite: BEGIN IMMEDIATE)
    virtual void Commit() = 0;
    // Inserts the rows of an order, giving each its new record id.
    virtual void InsertPositions(int32_t company, int32_t order, std::vector<PositionRow>& rows) = 0;
};

std::unique_ptr<Db> OpenSqlite(const std::string& file);
// Host, port, user, password from the APP7316_TEST_PG_* variables; database given.
std::unique_ptr<Db> OpenPg(const std::string& database);

// The component's reads and writes, as the floor does them.
struct OrderState {
    int32_t company = 0, order = 0;
    std::optional<int64_t> version;
};
// Order check, version, positions, as the component loads; also the two reference lists.
std::vector<PositionRow> LoadPositions(Db& db, OrderState& st);
void LoadReferenceLists(Db& db, const std::string& classSql, const std::string& typeSql, std::vector<std::pair<QString, int32_t>>& classes,
                        std::vector<std::pair<QString, int32_t>>& types);
// The validation's reads (product classes of the company, part types).
void ReadValidationSets(Db& db, int32_t company);
// Moves the order's version on as the first write of a transaction.
void BumpVersion(Db& db, OrderState& st);
void UpdatePosition(Db& db, const OrderState& st, const PositionRow& r);

std::vector<TextRow> QueryTextRows(Db& db, const std::string& sql, int columns);

}  // namespace floorapi
