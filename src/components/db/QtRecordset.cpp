#include "components/db/QtDb.h"

#include "common/Error.h"
#include "components/db/DriverText.h"
#include "components/db/IsoDateTime.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>


namespace app {

namespace {

const QString kQueryFailed = QStringLiteral("Die Abfrage konnte nicht ausgeführt werden: ");

// The driver's text after the sentence that tells the clerk what happened, if any; a refusal's
// sentence says it all, with the database's code after it.
QString WithNote(const DbFailure& f, const QSqlError& error) {
    if (f.kind == FailureKind::Refused || f.kind == FailureKind::Busy)
        return QStringLiteral("%1 (Code %2)").arg(f.note, error.nativeErrorCode());
    const QString driverText = DriverText(error);
    return f.note.isEmpty() ? driverText : f.note + u' ' + driverText;
}

}  // namespace

class RecordsetState;

class QtDbShared {
public:
    QtDbShared(QString name, Dbms dbms) : name_(std::move(name)), dbms_(dbms) {
        db_ = QSqlDatabase::database(name_, false);
        textDates_ = db_.driverName() == u"QSQLITE";
        answerWatched_ = db_.driverName() == u"QPSQL" || db_.driverName() == u"QODBC";
    }
    ~QtDbShared() {
        // Only the recordsets' owners can be gone here; the named connection goes last.
        UnregisterConnection(name_);
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    QtDbShared(const QtDbShared&) = delete;
    QtDbShared& operator=(const QtDbShared&) = delete;

    void Close();
    bool closed() const { return closed_; }
    const QSqlDatabase& db() const { return db_; }
    const QString& name() const { return name_; }
    Dbms dbms() const { return dbms_; }
    bool textDates() const { return textDates_; }
    // Only the socket of a server connection can be watched for an answer (QPSQL, and QODBC where
    // it was found); SQLite skips the watch (and its look-up of the connection) on every row.
    bool answerWatched() const { return answerWatched_; }
    void Track(const std::shared_ptr<RecordsetState>& rs);

private:
    QString name_;
    Dbms dbms_;
    QSqlDatabase db_;
    bool textDates_ = false;
    bool answerWatched_ = false;
    bool closed_ = false;
    std::vector<std::weak_ptr<RecordsetState>> recordsets_;
};

class RecordsetState {
public:
    explicit RecordsetState(std::shared_ptr<QtDbShared> shared) : shared_(std::move(shared)) {}

    // False when the connection was found broken before any row was read: the caller may open it
    // again and run the query once more (a read repeats safely).
    bool Exec(const QString& sql, bool mayRetry) {
        query_.emplace(shared_->db());
        query_->setForwardOnly(true);   // before exec, or QPSQL/QODBC buffer the whole result
        bool ran = false;
        {
            AnswerWatch watch(shared_->name());
            ran = query_->exec(sql);
        }
        if (!ran) {
            const QSqlError error = query_->lastError();
            NoteStatementFailure(shared_->name(), *query_);
            const DbFailure f = ClassifyFailure(shared_->name(), error);
            Release();
            if (mayRetry && f.kind == FailureKind::Broken) return false;
            throw Error(ErrorNo::QueryFailed, kQueryFailed + WithNote(f, error));
        }
        const QSqlRecord record = query_->record();
        for (int i = 0; i < record.count(); ++i) {
            const QString name = record.fieldName(i);
            if (!exact_.contains(name)) exact_.insert(name, i);
            const QString lower = name.toLower();
            if (!columns_.contains(lower)) columns_.insert(lower, i);
        }
        Advance();
        return true;
    }

    void Advance() {
        eof_ = false;
        bool more = false;
        if (query_->isSelect()) {
            std::optional<AnswerWatch> watch;
            if (shared_->answerWatched()) watch.emplace(shared_->name());
            more = query_->next();
        }
        if (!more) {
            const QSqlError error = query_->lastError();
            eof_ = true;
            // Finish at once: QPSQL runs no further query on the connection while a result is open.
            query_->finish();
            if (error.isValid())
                throw Error(ErrorNo::QueryFailed,
                            kQueryFailed + WithNote(ClassifyFailure(shared_->name(), error), error));
        }
    }

    void CheckUsable() const {
        if (released_ || shared_->closed()) RaiseError(ErrorNo::ObjectClosed);
    }
    bool eof() const { return eof_; }

    void MoveNext() {
        CheckUsable();
        if (eof_) RaiseError(ErrorNo::NoCurrentRow);
        Advance();
    }

    int IndexOf(const QString& name) const {
        // A window reads the same few columns row after row with the same name texts: a name text
        // seen before (the very same string data, kept alive here) answers without a lookup.
        for (const auto& [text, index] : recent_)
            if (text.constData() == name.constData() && text.size() == name.size() && !text.isNull()) return index;
        const int index = Lookup(name);
        recent_[nextRecent_] = {name, index};
        nextRecent_ = (nextRecent_ + 1) % recent_.size();
        return index;
    }

    // The column's index, or Error(ColumnNotFound).
    int ColumnIndex(const QString& name) const {
        const int index = IndexOf(name);
        if (index < 0)
            throw Error(ErrorNo::ColumnNotFound,
                        QStringLiteral("Das Feld „%1“ ist in der Abfrage nicht vorhanden.").arg(name));
        return index;
    }

    int Lookup(const QString& name) const {
        // Most reads spell the column as the result does; only the others pay for lower-casing.
        const auto it = exact_.constFind(name);
        if (it != exact_.cend()) return *it;
        return columns_.value(name.toLower(), -1);
    }

    Value ValueAt(int index) const {
        CheckUsable();
        if (eof_) RaiseError(ErrorNo::NoCurrentRow);
        Value v = Value::FromVariant(query_->value(index));
        if (shared_->textDates() && v.kind() == Value::Kind::Text) {
            if (auto dt = IsoDateTime(v.text())) return Value::Date(*dt);
        }
        return v;
    }

    // Ends the query and frees its result; the state stays as a closed shell for late users.
    void Release() {
        if (query_) {
            query_->finish();
            query_.reset();
        }
        released_ = true;
    }

    ~RecordsetState() = default;
    RecordsetState(const RecordsetState&) = delete;
    RecordsetState& operator=(const RecordsetState&) = delete;

private:
    std::shared_ptr<QtDbShared> shared_;   // first member: destroyed after the query
    std::optional<QSqlQuery> query_;
    QHash<QString, int> exact_;     // result's spelling -> index (first of equal names)
    QHash<QString, int> columns_;   // lower-cased -> index
    mutable std::array<std::pair<QString, int>, 8> recent_;
    mutable size_t nextRecent_ = 0;
    bool eof_ = true;
    bool released_ = false;
};

void QtDbShared::Track(const std::shared_ptr<RecordsetState>& rs) {
    std::erase_if(recordsets_, [](const std::weak_ptr<RecordsetState>& w) { return w.expired(); });
    recordsets_.push_back(rs);
}

void QtDbShared::Close() {
    if (closed_) return;
    for (const auto& w : recordsets_)
        if (auto rs = w.lock()) rs->Release();
    recordsets_.clear();
    UnregisterConnection(name_);   // closed on purpose: never opened again
    db_.close();
    closed_ = true;
}

namespace {

class QtField : public DbField {
public:
    QtField(std::shared_ptr<RecordsetState> st, int index) : st_(std::move(st)), index_(index) {}
    Value GetValue() const override { return st_->ValueAt(index_); }

private:
    std::shared_ptr<RecordsetState> st_;
    int index_;
};

class QtFields : public DbFields {
public:
    explicit QtFields(std::shared_ptr<RecordsetState> st) : st_(std::move(st)) {}
    std::shared_ptr<DbField> Item(const Value& name) override {
        st_->CheckUsable();
        const int index =
            name.kind() == Value::Kind::Text ? st_->ColumnIndex(name.text()) : st_->ColumnIndex(name.ToText());
        // A field reads the current row when asked, so one object per column serves every row.
        if (fields_.size() <= static_cast<size_t>(index)) fields_.resize(static_cast<size_t>(index) + 1);
        std::shared_ptr<QtField>& field = fields_[static_cast<size_t>(index)];
        if (!field) field = std::make_shared<QtField>(st_, index);
        return field;
    }

private:
    std::shared_ptr<RecordsetState> st_;
    std::vector<std::shared_ptr<QtField>> fields_;
};

class QtRecordset : public DbRecordset {
public:
    explicit QtRecordset(std::shared_ptr<RecordsetState> st)
        : st_(std::move(st)), fields_(std::make_shared<QtFields>(st_)) {}
    ~QtRecordset() override { st_->Release(); }
    bool IsEOF() const override {
        st_->CheckUsable();
        return st_->eof();
    }
    void MoveNext() override { st_->MoveNext(); }
    // One Fields object serves every row: it reads the current row when asked.
    std::shared_ptr<DbFields> Fields() override {
        st_->CheckUsable();
        return fields_;
    }
    void Close() override { st_->Release(); }
    // What Fields, Item and GetValue check, in their order, without a field object per read.
    Value FieldValue(const QString& column) override {
        st_->CheckUsable();
        return st_->ValueAt(st_->ColumnIndex(column));
    }

private:
    std::shared_ptr<RecordsetState> st_;
    std::shared_ptr<QtFields> fields_;
};

}  // namespace

QtDbConnection::QtDbConnection(const QString& connectionName, Dbms dbms)
    : name_(connectionName), dbms_(dbms), shared_(std::make_shared<QtDbShared>(connectionName, dbms)) {}

QtDbConnection::~QtDbConnection() = default;

std::shared_ptr<DbRecordset> QtDbConnection::OpenRecordset(const QString& sql, int32_t, int32_t, int32_t) {
    if (shared_->closed()) RaiseError(ErrorNo::ObjectClosed);
    if (onQuery) onQuery(sql);
    const QString text = RewriteForDbms(sql, dbms_);
    ReopenIfBroken(name_);
    auto st = std::make_shared<RecordsetState>(shared_);
    if (!st->Exec(text, true)) {
        // Found broken (a server restart, say): opened again once, and the read runs once more.
        ReopenIfBroken(name_);
        st = std::make_shared<RecordsetState>(shared_);
        st->Exec(text, false);
    }
    shared_->Track(st);
    return std::make_shared<QtRecordset>(std::move(st));
}

void QtDbConnection::Close() { shared_->Close(); }

QSqlDatabase QtDbConnection::Database() const { return shared_->db(); }

bool QtDbConnection::IsOpen() const { return !shared_->closed() && shared_->db().isOpen(); }

}  // namespace app
