/*
 * Replays a prepared database open, query and read without a real database, and plays settings,
 * windows and message boxes alongside. Rows and failure switches set on the factory are copied
 * into the connection when it opens; the connection copies the rows into each recordset, which
 * hands out the current row as fields. Set them up before the code under test runs. Destructors
 * log too, so a journal shows when objects are released as well as when they are closed.
 */
#pragma once
// Small in-memory stand-ins for the database component and the chain windows. Everything that
// happens to them is written to one shared journal, so tests can check the order of events.
#include "common/Error.h"
#include "common/Value.h"
#include "components/db/DbInterfaces.h"
#include "support/ScriptedServices.h"
#include "toolkit/Services.h"
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace app::test {

using Journal = std::shared_ptr<std::vector<std::string>>;
// Copies of the returned pointer share one log, and each fake holding a copy keeps it alive for
// its destructor's entry. The fakes dereference it unchecked, so it must not be null.
inline Journal NewJournal() { return std::make_shared<std::vector<std::string>>(); }

using Row = std::map<QString, Value>;

class FakeField : public DbField {
public:
    explicit FakeField(Value v) : v_(std::move(v)) {}
    Value GetValue() const override { return v_; }
private:
    Value v_;
};

class FakeFields : public DbFields {
public:
    // Copies the row, so the fields stay readable after the recordset moves on or is destroyed.
    explicit FakeFields(const Row& row) : row_(row) {}
    // The match is exact and case-sensitive: with a column "Id", asking for "id" throws
    // ColumnNotFound.
    std::shared_ptr<DbField> Item(const Value& name) override {
        auto it = row_.find(name.text());
        if (it == row_.end()) throw Error(ErrorNo::ColumnNotFound, QStringLiteral("Spalte fehlt: ") + name.text());
        return std::make_shared<FakeField>(it->second);
    }
private:
    Row row_;
};

class FakeRecordset : public DbRecordset {
public:
    FakeRecordset(std::vector<Row> rows, Journal j) : rows_(std::move(rows)), j_(std::move(j)) {}
    ~FakeRecordset() override { j_->push_back("~Recordset"); }
    // With two rows this is false at positions 0 and 1 and true at 2; with no rows it is true from
    // the start.
    bool IsEOF() const override { return pos_ >= rows_.size(); }
    void MoveNext() override { ++pos_; }
    std::shared_ptr<DbFields> Fields() override {
        if (IsEOF()) throw Error(ErrorNo::NoCurrentRow, QStringLiteral("Kein aktueller Datensatz"));
        return std::make_shared<FakeFields>(rows_[pos_]);
    }
    void Close() override { j_->push_back("Recordset.Close"); }
private:
    std::vector<Row> rows_;
    size_t pos_ = 0;
    Journal j_;
};

struct SentQuery {
    QString sql;
    int32_t cursorType, lockType, options;
};

class FakeConnection : public DbConnection {
public:
    FakeConnection(std::vector<Row> rows, Journal j) : rows_(std::move(rows)), j_(std::move(j)) {}
    ~FakeConnection() override { j_->push_back("~Connection"); }
    // Records and logs the call before it can throw, so a failed query leaves its trace too. The
    // SQL is not interpreted: any text yields the same rows, starting at the first.
    std::shared_ptr<DbRecordset> OpenRecordset(const QString& sql, int32_t c, int32_t l, int32_t o) override {
        queries.push_back({sql, c, l, o});
        j_->push_back("OpenRecordset");
        if (failQuery) throw Error(ErrorNo::QueryFailed, QStringLiteral("Abfrage fehlgeschlagen"));
        return std::make_shared<FakeRecordset>(rows_, j_);
    }
    void Close() override {
        j_->push_back("Connection.Close");
        if (failClose) throw Error(ErrorNo::DatabaseOpenFailed, QStringLiteral("Schließen fehlgeschlagen"));
    }
    std::vector<SentQuery> queries;
    bool failQuery = false;
    bool failClose = false;
private:
    std::vector<Row> rows_;
    Journal j_;
};

// Opens a FakeConnection, or raises what `failure` says.
class FakeFactory : public ConnectionFactory {
public:
    explicit FakeFactory(Journal j) : j_(std::move(j)) {}
    ~FakeFactory() override { j_->push_back("~ConnectionFactory"); }
    // `failure` runs before `returnsNothing` is looked at; if it returns without throwing, the
    // open carries on. The arguments are recorded first, so they can be checked after a failed
    // open as well.
    std::shared_ptr<DbConnection> OpenConnection(QString& cs, int32_t& options, int16_t& mode, QString& extra) override {
        j_->push_back("OpenConnection");
        connectString = cs;
        args = {options, mode, extra};
        if (failure) failure();
        if (returnsNothing) return nullptr;
        auto c = std::make_shared<FakeConnection>(rows, j_);
        c->failClose = failClose;
        c->failQuery = failQuery;
        connection = c;
        return c;
    }
    struct Args { int32_t options; int16_t mode; QString extra; };
    QString connectString;
    Args args{-1, -1, QStringLiteral("?")};
    std::vector<Row> rows;
    std::function<void()> failure;
    bool returnsNothing = false;
    bool failClose = false;
    bool failQuery = false;
    // Weak, so a test can inspect the connection without delaying its "~Connection" entry; lock()
    // gives null once the last owner lets go.
    std::weak_ptr<FakeConnection> connection;
private:
    Journal j_;
};

class FakeSettings : public SettingsReader {
public:
    explicit FakeSettings(Journal j) : j_(std::move(j)) {}
    ~FakeSettings() override { j_->push_back("~SettingsReader"); }
    // `asked` holds application, section and key of the latest call only, recorded before
    // `failure` can throw.
    Value ReadSetting(QString& application, QString& section, QString& key, Value& def) override {
        j_->push_back("ReadSetting");
        asked = {application, section, key};
        askedDefault = def;
        if (failure) failure();
        return stored ? *stored : def;
    }
    std::optional<Value> stored;   // nothing stored: the default comes back
    std::function<void()> failure;
    std::vector<QString> asked;
    Value askedDefault;
private:
    Journal j_;
};

// A window's own operations, journalled under a name.
class JournalWindow : public WindowOps {
public:
    JournalWindow(std::string name, Journal j) : name_(std::move(name)), j_(std::move(j)) {}
    void Hide() override { visible = false; j_->push_back(name_ + ".Hide"); }
    void Show() override { visible = true; j_->push_back(name_ + ".Show"); }
    void Unload() override { visible = false; j_->push_back(name_ + ".Unload"); }
    bool Visible() const override { return visible; }
    // Leaves no journal entry; check `caption` instead.
    void SetCaption(const QString& c) override { caption = c; }
    bool visible = false;
    QString caption;
private:
    std::string name_;
    Journal j_;
};

// A chain window whose showing runs `onShow` (the user's action while it is open).
class FakeModalWindow : public ModalWindow {
public:
    FakeModalWindow(std::string name, Journal j) : name_(std::move(name)), j_(std::move(j)) {}
    void Load() override { j_->push_back(name_ + ".Load"); if (onLoad) onLoad(); }
    // Logs before running the hook, so events caused inside `onShow` follow this entry. Returning
    // from the hook ends the modal call.
    void ShowModal() override { j_->push_back(name_ + ".ShowModal"); if (onShow) onShow(); }
    void Unload() override {
        if (unloaded_) return;
        // Set before the hook runs, so an Unload called from within `onUnload` returns at once and
        // the entry appears once.
        unloaded_ = true;
        j_->push_back(name_ + ".Unload");
        if (onUnload) onUnload();
    }
    std::function<void()> onLoad, onShow, onUnload;
private:
    std::string name_;
    Journal j_;
    bool unloaded_ = false;
};

// Records the wait cursor depth at the moment each box is shown.
class CursorAwareBoxes : public ScriptedMessageBoxes {
public:
    // Keeps a reference, so the cursor must outlive this object.
    explicit CursorAwareBoxes(const ScriptedWaitCursor& c) : cursor_(c) {}
    MsgResult Show(MsgIcon icon, MsgButtons buttons, const QString& title, const QString& text) override {
        cursorDepthAtBox.push_back(cursor_.depth);
        return ScriptedMessageBoxes::Show(icon, buttons, title, text);
    }
    std::vector<int> cursorDepthAtBox;
private:
    const ScriptedWaitCursor& cursor_;
};

// Drops entries that start with `prefix`: "~" removes "~Connection" but keeps "Connection.Close".
// An empty prefix matches everything and leaves nothing.
inline std::vector<std::string> Without(const std::vector<std::string>& j, const std::string& prefix) {
    std::vector<std::string> r;
    for (const auto& e : j)
        if (e.rfind(prefix, 0) != 0) r.push_back(e);
    return r;
}

}  // namespace app::test
