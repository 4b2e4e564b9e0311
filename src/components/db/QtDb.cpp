/*
 * Opens database connections through Qt SQL, runs queries on them and reads and writes the stored
 * settings. Open() parses the connect string, configures a named Qt connection, opens it and hands
 * it to a QtDbConnection. OpenRecordset() adapts the SQL, runs it in a RecordsetState and
 * registers that state, so closing the connection can end it first. Recordset, fields and field
 * objects share this one state, and each read goes through it to the current row. The state in
 * turn keeps the QtDbShared alive that owns the Qt connection.
 */
#include "components/db/QtDb.h"

#include <array>

#include "common/Error.h"
#include "components/db/ConnectString.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace app {

namespace {

const QString kOpenFailed = QStringLiteral("Die Verbindung zur Datenbank konnte nicht hergestellt werden: ");
const QString kQueryFailed = QStringLiteral("Die Abfrage konnte nicht ausgeführt werden: ");

// Qt files connections by name, and adding a name in use replaces the old connection, so the
// counter moves on with each call: app7316_db_1, app7316_db_2. Being atomic, it gives two threads
// different numbers.
QString NewConnectionName() {
    static QAtomicInt counter;
    return QStringLiteral("app7316_db_%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

// Qt's text of a failure, without blanks at its ends (QSqlError::text joins two parts).
QString DriverText(const QSqlError& e) {
    QString t = e.text().trimmed();
    return t.isEmpty() ? QStringLiteral("unbekannter Fehler") : t;
}

// Returns -1 at the first character that is no ASCII digit, so a sign or blank fails too. The
// caller checks the range beforehand and asks for nine digits at most, which fit an int.
int Digits(QStringView s, qsizetype at, qsizetype count) {
    int v = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS[.f...]], or 'T' instead of the blank; nothing else.
std::optional<QDateTime> IsoDateTime(QStringView s) {
    const qsizetype n = s.size();
    // This length check comes first because the fixed positions below are read without a further
    // one: 4 and 7 need ten characters, 13 and 14 need sixteen.
    if (n != 10 && n < 16) return std::nullopt;
    if (s[4] != u'-' || s[7] != u'-') return std::nullopt;
    const int y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
    if (y < 0 || mo < 0 || d < 0) return std::nullopt;
    const QDate date(y, mo, d);
    if (!date.isValid()) return std::nullopt;
    // A date alone reads as midnight of that day.
    if (n == 10) return QDateTime(date, QTime(0, 0));

    if ((s[10] != u' ' && s[10] != u'T') || s[13] != u':') return std::nullopt;
    const int h = Digits(s, 11, 2), mi = Digits(s, 14, 2);
    int sec = 0, ms = 0;
    if (h < 0 || mi < 0) return std::nullopt;
    if (n > 16) {
        // Lengths 17 and 18 would be half a seconds part and are refused.
        if (n < 19 || s[16] != u':') return std::nullopt;
        sec = Digits(s, 17, 2);
        if (sec < 0) return std::nullopt;
        if (n > 19) {
            const qsizetype frac = n - 20;
            if (s[19] != u'.' || frac < 1 || frac > 9) return std::nullopt;
            const int f = Digits(s, 20, frac);
            // All digits of the fraction are checked, although only the first three are used.
            if (f < 0) return std::nullopt;
            const int ms3 = Digits(s, 20, std::min<qsizetype>(frac, 3));
            // Scales to milliseconds: ".5" gives 500, ".25" gives 250, and ".1239" is cut to 123,
            // not rounded.
            ms = frac >= 3 ? ms3 : (frac == 2 ? ms3 * 10 : ms3 * 100);
        }
    }
    const QTime time(h, mi, sec, ms);
    // Digits alone do not make a time: 24:00 or 12:60 ends here.
    if (!time.isValid()) return std::nullopt;
    return QDateTime(date, time);
}

Dbms DbmsFromOdbcName(const QString& name) {
    if (name.compare(u"PostgreSQL", Qt::CaseInsensitive) == 0) return Dbms::PostgreSQL;
    if (name.compare(u"Microsoft SQL Server", Qt::CaseInsensitive) == 0) return Dbms::SqlServer;
    // A prefix match, so a driver that adds a version, as in "SQLite3", is recognised as well.
    if (name.startsWith(u"SQLite", Qt::CaseInsensitive)) return Dbms::SQLite;
    return Dbms::Other;
}

// The Qt driver's name settles SQLite and PostgreSQL. Behind ODBC any DBMS may answer, so the
// driver manager is asked, which needs an open connection. A failed question yields Other instead
// of an error.
Dbms DetectDbms(const QSqlDatabase& db) {
    const QString driver = db.driverName();
    if (driver == u"QSQLITE") return Dbms::SQLite;
    if (driver == u"QPSQL") return Dbms::PostgreSQL;
    if (driver != u"QODBC") return Dbms::Other;
    const QVariant h = db.driver()->handle();
    // The type must match before the cast below, which reads the variant's bytes as a handle.
    if (!h.isValid() || h.metaType() != QMetaType::fromType<void*>()) return Dbms::Other;
    SQLHANDLE hdbc = *static_cast<const SQLHANDLE*>(h.constData());
    if (!hdbc) return Dbms::Other;
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN r = SQLGetInfo(hdbc, SQL_DBMS_NAME, name, SQLSMALLINT(sizeof name), &length);
    if (!SQL_SUCCEEDED(r)) return Dbms::Other;
    // ODBC reports the full length even for a name it had to cut, so the value is limited to the
    // 255 characters the buffer can hold.
    length = std::clamp<SQLSMALLINT>(length, 0, SQLSMALLINT(sizeof name - 1));
    return DbmsFromOdbcName(QString::fromUtf8(reinterpret_cast<const char*>(name), length).trimmed());
}

// Replaces every occurrence of a secret; the longest first, so a secret inside another goes too.
QString Scrub(QString text, QStringList secrets) {
    // With the secrets "abc" and "abcd", replacing the short one first would turn "abcd" into
    // "***d" and show its last character.
    std::sort(secrets.begin(), secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& s : secrets)
        if (!s.isEmpty()) text.replace(s, QStringLiteral("***"));
    return HidePasswordsIn(text);
}

// Lists each password in two spellings, plain and in ODBC braces, because a driver's message may
// quote either: a}b is also listed as {a}}b}. Empty values are left out.
QStringList SecretsOf(const ConnectString& cs) {
    QStringList secrets;
    for (const char* key : {"password", "pwd"}) {
        const QString v = cs.Get(QString::fromLatin1(key));
        if (v.isEmpty()) continue;
        QString braced = v;
        braced.replace(u'}', QStringLiteral("}}"));
        secrets << v << (u'{' + braced + u'}');
    }
    return secrets;
}

// The order of the keys is their rank. Presence decides, not content: a key that is there with an
// empty value wins over a later one that is filled.
QString FirstOf(const ConnectString& cs, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        const QString key = QString::fromLatin1(k);
        if (cs.Has(key)) return cs.Get(key);
    }
    return QString();
}

// Works on its own copy. The key has to go from both members: values is looked up by the
// lower-case key, while keys may hold another spelling and is compared in lower case.
ConnectString Without(ConnectString cs, const QString& lowerKey) {
    cs.values.remove(lowerKey);
    cs.keys.removeIf([&](const QString& k) { return k.toLower() == lowerKey; });
    return cs;
}

// The value as OdbcConnectString writes it for that key.
QString OdbcValue(const QString& lowerKey, const QString& value) {
    ConnectString one;
    one.keys << lowerKey;
    one.values.insert(lowerKey, value);
    const QString joined = OdbcConnectString(one);   // "<key>=<value>;"
    // Cuts off the key, the equals sign and the final semicolon: "dsn=Foo;" has 8 characters, so 3
    // are taken from position 4, giving "Foo".
    return joined.mid(lowerKey.size() + 1, joined.size() - lowerKey.size() - 2);
}

// QODBC looks at the text it is given: with ".dsn" anywhere it puts "FILEDSN=" in front, without
// "DRIVER=" or "SERVER=" it puts "DSN=" in front. Hand it what turns into our string after that.
// File data sources cannot work at all: unixODBC's wide-character connect (which QODBC uses)
// does not read them.
QString QodbcDatabaseName(const ConnectString& cs) {
    const QString full = OdbcConnectString(cs);
    if (full.contains(u".dsn", Qt::CaseInsensitive))
        throw Error(ErrorNo::DatabaseOpenFailed,
                    kOpenFailed + QStringLiteral("Mit dem Qt-ODBC-Treiber darf „.dsn“ in der Verbindungszeichenfolge "
                                                 "nicht vorkommen (Datei-Datenquellen werden nicht unterstützt)."));
    // QODBC takes such a text as it is, so nothing has to be moved.
    if (full.contains(u"DRIVER=", Qt::CaseInsensitive) || full.contains(u"SERVER=", Qt::CaseInsensitive)) return full;
    if (cs.Has(QStringLiteral("dsn"))) {
        const QString rest = OdbcConnectString(Without(cs, QStringLiteral("dsn")));
        // The data source's value goes first without its key, since QODBC adds "DSN=" itself:
        // "Foo;" plus the rest becomes "DSN=Foo;" plus the rest. Leaving the key in would double
        // it.
        return OdbcValue(QStringLiteral("dsn"), cs.Get(QStringLiteral("dsn"))) + u';' + rest;
    }
    throw Error(ErrorNo::DatabaseOpenFailed,
                kOpenFailed + QStringLiteral("Die ODBC-Verbindungszeichenfolge nennt weder Driver= noch DSN=."));
}

}  // namespace

// Without a default branch a compiler can point out an enumerator added later; Other and any
// unlisted value get the general text below.
QString DbmsName(Dbms d) {
    switch (d) {
    case Dbms::SQLite: return QStringLiteral("SQLite");
    case Dbms::PostgreSQL: return QStringLiteral("PostgreSQL");
    case Dbms::SqlServer: return QStringLiteral("SQL Server");
    case Dbms::Other: break;
    }
    return QStringLiteral("anderes Datenbanksystem");
}

// ---------------------------------------------------------------------------------------------
// Settings

QString SettingsFilePath(const QString& application) {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is invalid by the XDG rules and is ignored like an unset one.
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return QDir(base).filePath(application + QStringLiteral(".conf"));
}

namespace {

// The raw text after "key=" in [section] when it is not quoted, else nothing.
std::optional<QString> UnquotedIniValue(const QString& path, const QString& section, const QString& key) {
    QFile f(path);
    // A file that cannot be opened counts as having no raw value, which leaves the caller with
    // what QSettings read.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    const QString header = u'[' + section + u']';
    bool inSection = false;
    std::optional<QString> found;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // The header must match exactly, upper and lower case included. Any other header ends
            // the section, and the section may appear more than once.
            inSection = line == header;
            continue;
        }
        if (!inSection) continue;
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines without a key before the equals sign. Only the first equals sign separates,
        // so a connect string keeps its own ones in the value.
        if (eq <= 0 || line.left(eq).trimmed() != key) continue;
        const QString value = line.mid(eq + 1).trimmed();
        // A later quoted entry also resets an earlier unquoted one to nothing, as QSettings reads
        // quoted values whole.
        found = value.startsWith(u'"') ? std::nullopt : std::optional<QString>(value);   // the last one counts
    }
    return found;
}

}  // namespace

// Asks QSettings first and goes back to the raw line only for an unquoted value containing a
// semicolon. For example, key=Host=a;Port=1 would otherwise end at "Host=a".
Value QtSettingsReader::ReadSetting(QString& application, QString& section, QString& key, Value& defaultValue) {
    const QString path = SettingsFilePath(application);
    QSettings settings(path, QSettings::IniFormat);
    // A missing file is no error to QSettings; it simply contains no key, so the default is
    // returned below.
    if (settings.status() != QSettings::NoError)
        throw Error(ErrorNo::SettingsFailed,
                    QStringLiteral("Die Einstellungsdatei %1 konnte nicht gelesen werden.").arg(path));
    settings.beginGroup(section);
    if (!settings.contains(key)) return defaultValue;
    // INI treats an unquoted ';' as the start of a comment; an administrator who writes the file
    // by hand means the whole connect string.
    if (const std::optional<QString> raw = UnquotedIniValue(path, section, key); raw && raw->contains(u';'))
        return Value::Text(*raw);
    const QVariant v = settings.value(key);
    // An unquoted value with commas comes back as a list.
    if (v.metaType() == QMetaType::fromType<QStringList>()) return Value::Text(v.toStringList().join(u','));
    return Value::Text(v.toString());
}

// Stores one value in the user's settings file and raises SettingsFailed on any failed step. The
// order matters: restrict what gets created, make the folder, restrict an existing file, write,
// then restrict the result again.
void WriteSetting(const QString& application, const QString& section, const QString& key, const QString& value) {
    const QString path = SettingsFilePath(application);
    // The texts passed in carry %1 as the place for the path.
    const auto fail = [&](const QString& what) { throw Error(ErrorNo::SettingsFailed, what.arg(path)); };
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

    // Everything created while the secret is written is private from its first moment.
    const mode_t oldMask = ::umask(077);
    // Puts the process-wide mask back on every way out, including the throws in fail.
    const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });

    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        fail(QStringLiteral("Der Ordner für die Einstellungsdatei %1 konnte nicht angelegt werden."));
    // An existing file may still be readable by others: close it before the secret goes in.
    if (QFile::exists(path) && !QFile::setPermissions(path, ownerOnly))
        fail(QStringLiteral("Die Rechte der Einstellungsdatei %1 konnten nicht gesetzt werden."));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.beginGroup(section);
        settings.setValue(key, value);
        settings.endGroup();
        // Writes now instead of at some later time, so that the status checked next covers the
        // write itself.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            fail(QStringLiteral("Die Einstellung konnte nicht in %1 gespeichert werden."));
    }
    // Set once more, because saving may have put a new file in the place of the old one.
    if (!QFile::setPermissions(path, ownerOnly))
        fail(QStringLiteral("Die Rechte der Einstellungsdatei %1 konnten nicht gesetzt werden."));
}

// ---------------------------------------------------------------------------------------------
// Connection and recordsets

class RecordsetState;

// Owner of one named Qt connection, shared by the QtDbConnection and the state of each recordset
// opened on it. Close() ends the database session at once, while the Qt name stays registered
// until the last sharer is gone.
class QtDbShared {
public:
    QtDbShared(QString name, Dbms dbms) : name_(std::move(name)), dbms_(dbms) {
        // The false keeps Qt from opening the connection as a side effect of looking it up.
        db_ = QSqlDatabase::database(name_, false);
        textDates_ = db_.driverName() == u"QSQLITE";
    }
    ~QtDbShared() {
        // Only the recordsets' owners can be gone here; the named connection goes last.
        db_.close();
        // Qt regards a connection as in use while a QSqlDatabase copy refers to it, so this member
        // must let go before the name is removed.
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    QtDbShared(const QtDbShared&) = delete;
    QtDbShared& operator=(const QtDbShared&) = delete;

    void Close();
    bool closed() const { return closed_; }
    const QSqlDatabase& db() const { return db_; }
    Dbms dbms() const { return dbms_; }
    bool textDates() const { return textDates_; }
    void Track(const std::shared_ptr<RecordsetState>& rs);

private:
    QString name_;
    Dbms dbms_;
    QSqlDatabase db_;
    bool textDates_ = false;
    bool closed_ = false;
    // Weak, because each state holds this object strongly; strong pointers here would form a ring
    // that is never freed.
    std::vector<std::weak_ptr<RecordsetState>> recordsets_;
};

// The cursor behind one recordset. Exec() runs the statement and stands on the first row,
// Advance() moves on or sets eof_, and Release() ends the query for good. Recordset, fields and
// field objects share it, so a field kept too long meets a closed state instead of a destroyed
// query.
class RecordsetState {
public:
    explicit RecordsetState(std::shared_ptr<QtDbShared> shared) : shared_(std::move(shared)) {}

    void Exec(const QString& sql) {
        query_.emplace(shared_->db());
        query_->setForwardOnly(true);   // before exec, or QPSQL/QODBC buffer the whole result
        if (!query_->exec(sql)) {
            // The text is copied before Release(), which destroys the query that holds the error.
            const QString text = DriverText(query_->lastError());
            Release();
            throw Error(ErrorNo::QueryFailed, kQueryFailed + text);
        }
        const QSqlRecord record = query_->record();
        for (int i = 0; i < record.count(); ++i) {
            const QString name = record.fieldName(i);
            // The first of equal names wins in both tables. For a result with the columns ID and
            // id, "ID" finds 0 and "id" finds 1 by exact spelling, while "Id" falls back to the
            // lower-case table and finds 0.
            if (!exact_.contains(name)) exact_.insert(name, i);
            const QString lower = name.toLower();
            if (!columns_.contains(lower)) columns_.insert(lower, i);
        }
        Advance();
    }

    // Used for the first row as well as the following ones. A statement that returns no rows, such
    // as an INSERT, is at its end at once.
    void Advance() {
        eof_ = false;
        if (!query_->isSelect() || !query_->next()) {
            const QSqlError error = query_->lastError();
            // Set before the throw below, so after a failed fetch the recordset counts as ended
            // and later reads do not touch the finished query.
            eof_ = true;
            // Finish at once: QPSQL runs no further query on the connection while a result is open.
            query_->finish();
            if (error.isValid()) throw Error(ErrorNo::QueryFailed, kQueryFailed + DriverText(error));
        }
    }

    // Covers both ends of a recordset's life: its own release and the closing of its connection.
    // Callers check this before eof_, so a closed recordset reports ObjectClosed, not
    // NoCurrentRow.
    void CheckUsable() const {
        if (released_ || shared_->closed()) RaiseError(ErrorNo::ObjectClosed);
    }
    bool eof() const { return eof_; }

    void MoveNext() {
        CheckUsable();
        if (eof_) RaiseError(ErrorNo::NoCurrentRow);
        Advance();
    }

    // Compares the address and size of the text, not its characters. The copy in recent_ shares
    // the string data, so the address cannot pass to another text, and a caller that changes its
    // string gets new data. Null names are excluded because unused slots hold null strings and
    // would match them with index 0.
    int IndexOf(const QString& name) const {
        // A window reads the same few columns row after row with the same name texts: a name text
        // seen before (the very same string data, kept alive here) answers without a lookup.
        for (const auto& [text, index] : recent_)
            if (text.constData() == name.constData() && text.size() == name.size() && !text.isNull()) return index;
        const int index = Lookup(name);
        recent_[nextRecent_] = {name, index};
        // The slots are reused in turn: after slot 7 comes slot 0, overwriting the oldest entry.
        // Unknown names are kept too, with index -1.
        nextRecent_ = (nextRecent_ + 1) % recent_.size();
        return index;
    }

    // Returns -1 for an unknown column; raising the error is left to QtFields::Item.
    int Lookup(const QString& name) const {
        // Most reads spell the column as the result does; only the others pay for lower-casing.
        const auto it = exact_.constFind(name);
        if (it != exact_.cend()) return *it;
        return columns_.value(name.toLower(), -1);
    }

    // Reads from the row the cursor stands on at the time of the call. On SQLite a text that is a
    // complete ISO date becomes a Date: "2024-05-01" is converted, "2024-05-01x" stays text.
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
        // May run several times, as the recordset's Close, its destructor and the connection's
        // Close all come here; after the first run there is no query left to end.
        if (query_) {
            query_->finish();
            query_.reset();
        }
        released_ = true;
    }

private:
    std::shared_ptr<QtDbShared> shared_;   // first member: destroyed after the query
    std::optional<QSqlQuery> query_;
    QHash<QString, int> exact_;     // result's spelling -> index (first of equal names)
    // Mutable because a lookup is const to its callers, although it fills this cache.
    mutable std::array<std::pair<QString, int>, 8> recent_;
    mutable size_t nextRecent_ = 0;
    QHash<QString, int> columns_;   // lower-cased -> index
    // Starts as ended, so no row can be read before Exec() has fetched one.
    bool eof_ = true;
    bool released_ = false;
};

void QtDbShared::Track(const std::shared_ptr<RecordsetState>& rs) {
    // Clears out recordsets that are gone, so a long-lived connection does not gather an entry for
    // each query it ever ran.
    std::erase_if(recordsets_, [](const std::weak_ptr<RecordsetState>& w) { return w.expired(); });
    recordsets_.push_back(rs);
}

// Ends the queries before the database they run on, then marks the connection closed. A second
// call does nothing.
void QtDbShared::Close() {
    if (closed_) return;
    for (const auto& w : recordsets_)
        if (auto rs = w.lock()) rs->Release();
    recordsets_.clear();
    db_.close();
    closed_ = true;
}

namespace {

// One column, not one value: it keeps the index and reads whatever row is current when asked. It
// holds the state strongly, so using it after the recordset is closed raises ObjectClosed.
class QtField : public DbField {
public:
    QtField(std::shared_ptr<RecordsetState> st, int index) : st_(std::move(st)), index_(index) {}
    Value GetValue() const override { return st_->ValueAt(index_); }

private:
    std::shared_ptr<RecordsetState> st_;
    int index_;
};

// Hands out the field objects by name and creates each on first use. It shares the recordset's
// state, not the recordset itself.
class QtFields : public DbFields {
public:
    explicit QtFields(std::shared_ptr<RecordsetState> st) : st_(std::move(st)) {}
    std::shared_ptr<DbField> Item(const Value& name) override {
        st_->CheckUsable();
        const int index =
            name.kind() == Value::Kind::Text ? st_->IndexOf(name.text()) : st_->IndexOf(name.ToText());
        if (index < 0)
            throw Error(ErrorNo::ColumnNotFound,
                        QStringLiteral("Das Feld „%1“ ist in der Abfrage nicht vorhanden.").arg(name.ToText()));
        // A field reads the current row when asked, so one object per column serves every row.
        if (fields_.size() <= static_cast<size_t>(index)) fields_.resize(static_cast<size_t>(index) + 1);
        // The list is indexed by column: asking for column 4 first makes five slots, of which 0 to
        // 3 stay empty until they are asked for.
        std::shared_ptr<QtField>& field = fields_[static_cast<size_t>(index)];
        if (!field) field = std::make_shared<QtField>(st_, index);
        return field;
    }

private:
    std::shared_ptr<RecordsetState> st_;
    std::vector<std::shared_ptr<QtField>> fields_;
};

// The object callers hold. It keeps no position of its own and passes everything on to the shared
// state.
class QtRecordset : public DbRecordset {
public:
    explicit QtRecordset(std::shared_ptr<RecordsetState> st)
        : st_(std::move(st)), fields_(std::make_shared<QtFields>(st_)) {}
    // Ends the query even if fields handed out earlier still hold the state; otherwise a forgotten
    // field would keep the result open on the connection.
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

private:
    std::shared_ptr<RecordsetState> st_;
    std::shared_ptr<QtFields> fields_;
};

}  // namespace

// The Qt connection of this name must exist already; from here on QtDbShared owns it and removes
// it at the end.
QtDbConnection::QtDbConnection(const QString& connectionName, Dbms dbms)
    : name_(connectionName), dbms_(dbms), shared_(std::make_shared<QtDbShared>(connectionName, dbms)) {}

// A recordset still alive keeps the shared part, and with it the Qt connection, beyond this
// object.
QtDbConnection::~QtDbConnection() = default;

// The cursor, lock and option numbers are ignored: the cursor is always forward-only. The onQuery
// hook sees the SQL as the caller wrote it, before the rewriting. A failed statement throws from
// Exec(), so only running recordsets are registered.
std::shared_ptr<DbRecordset> QtDbConnection::OpenRecordset(const QString& sql, int32_t, int32_t, int32_t) {
    if (shared_->closed()) RaiseError(ErrorNo::ObjectClosed);
    if (onQuery) onQuery(sql);
    auto st = std::make_shared<RecordsetState>(shared_);
    st->Exec(RewriteForDbms(sql, dbms_));
    shared_->Track(st);
    return std::make_shared<QtRecordset>(std::move(st));
}

void QtDbConnection::Close() { shared_->Close(); }

// Returns a Qt handle to the same connection, not a new session. A caller must drop it before the
// connection's end, or Qt finds the name still in use on removal.
QSqlDatabase QtDbConnection::Database() const { return shared_->db(); }

bool QtDbConnection::IsOpen() const { return !shared_->closed() && shared_->db().isOpen(); }

// ---------------------------------------------------------------------------------------------
// Factory

std::shared_ptr<DbConnection> QtConnectionFactory::OpenConnection(QString& connectString, int32_t&, int16_t&,
                                                                  QString&) {
    return Open(connectString);
}

// Everything that can be judged from the text, the file system and the installed drivers is
// checked before a Qt connection is registered. From then on a failure must remove the name again,
// which happens in one place after the block.
std::shared_ptr<QtDbConnection> QtConnectionFactory::Open(const QString& connectString) {
    const ConnectString cs = ParseConnectString(connectString);
    const ConnectKind kind = KindOf(cs);
    const QStringList secrets = SecretsOf(cs);

    QString driver;
    std::function<void(QSqlDatabase&)> configure;
    switch (kind) {
    case ConnectKind::SQLite: {
        const QString file = FirstOf(cs, {"data source", "datasource", "database"});
        if (file.isEmpty())
            throw Error(ErrorNo::DatabaseOpenFailed,
                        kOpenFailed + QStringLiteral("Es ist keine Datenbankdatei angegeben (Data Source=...)."));
        const QString folder = QFileInfo(file).absolutePath();
        if (!QDir(folder).exists())
            throw Error(ErrorNo::DatabaseOpenFailed,
                        QStringLiteral("Der Ordner der Datenbankdatei existiert nicht: %1").arg(HidePasswordsIn(folder)));
        // SQLite would silently create an empty database for a mistyped path, so a missing file is
        // refused unless creation was asked for.
        if (!createMissingSqliteFile && !QFileInfo::exists(file))
            throw Error(ErrorNo::DatabaseOpenFailed,
                        QStringLiteral("Die Datenbankdatei existiert nicht: %1").arg(HidePasswordsIn(file)));
        driver = QStringLiteral("QSQLITE");
        // Captures copies, as it runs after the variables of this case are gone.
        configure = [file](QSqlDatabase& db) {
            db.setDatabaseName(file);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        };
        break;
    }
    case ConnectKind::PostgreSQL: {
        const QString portText = cs.Get(QStringLiteral("port"));
        // Stays -1 when no port is named, which leaves the choice to the driver. A named one must
        // lie in 1 to 65535, so "0", "70000" and "abc" are refused.
        int port = -1;
        if (!portText.isEmpty()) {
            bool ok = false;
            port = portText.toInt(&ok);
            if (!ok || port < 1 || port > 65535)
                throw Error(ErrorNo::DatabaseOpenFailed,
                            kOpenFailed + QStringLiteral("Die Portnummer „%1“ ist ungültig.").arg(HidePasswordsIn(portText)));
        }
        // Connect strings name the same thing differently; the first key present counts, so Host
        // beats Server.
        const QString host = FirstOf(cs, {"host", "server", "data source"});
        const QString database = FirstOf(cs, {"database", "initial catalog"});
        const QString user = FirstOf(cs, {"user id", "uid", "user"});
        const QString password = FirstOf(cs, {"password", "pwd"});
        driver = QStringLiteral("QPSQL");
        configure = [=](QSqlDatabase& db) {
            db.setHostName(host);
            if (port > 0) db.setPort(port);
            db.setDatabaseName(database);
            db.setUserName(user);
            db.setPassword(password);
            db.setConnectOptions(QStringLiteral("connect_timeout=10"));
        };
        break;
    }
    case ConnectKind::Odbc: {
        const QString name = QodbcDatabaseName(cs);
        driver = QStringLiteral("QODBC");
        configure = [name](QSqlDatabase& db) {
            db.setDatabaseName(name);
            db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=10"));
        };
        break;
    }
    }

    if (!QSqlDatabase::isDriverAvailable(driver))
        throw Error(ErrorNo::DatabaseOpenFailed,
                    kOpenFailed + QStringLiteral("Der Qt-Datenbanktreiber %1 ist nicht installiert.").arg(driver));

    const QString name = NewConnectionName();
    QString failure;
    Dbms dbms = Dbms::Other;
    {
        // The block ends the life of this handle, and of the queries below, before removeDatabase
        // is called; Qt would otherwise report the connection as still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        configure(db);
        if (!db.open()) {
            failure = DriverText(db.lastError());
        } else {
            if (kind == ConnectKind::SQLite) {
                // Readers do not block the writer; also shows a file that is no database at all.
                for (const QString& pragma : {QStringLiteral("PRAGMA journal_mode=WAL"),
                                              QStringLiteral("PRAGMA foreign_keys=ON")}) {
                    QSqlQuery q(db);
                    if (!q.exec(pragma)) {
                        failure = DriverText(q.lastError());
                        break;
                    }
                }
            }
            // The DBMS is asked for while the connection is open; a connection whose setup failed
            // is closed again.
            if (failure.isEmpty()) dbms = DetectDbms(db);
            else db.close();
        }
    }
    if (!failure.isEmpty()) {
        QSqlDatabase::removeDatabase(name);
        // Drivers may repeat parts of the connect string in their message, so passwords are
        // blanked before it reaches the user.
        throw Error(ErrorNo::DatabaseOpenFailed, kOpenFailed + Scrub(failure, secrets));
    }
    // Takes over the registered name; the destructor of its shared part removes it.
    return std::make_shared<QtDbConnection>(name, dbms);
}

// ---------------------------------------------------------------------------------------------
// Dialect

QString RewriteForDbms(const QString& sql, Dbms dbms) {
    // Only these two get LIMIT in place of TOP; SQL Server knows TOP itself, and an unknown DBMS
    // gets the text unchanged.
    if (dbms != Dbms::SQLite && dbms != Dbms::PostgreSQL) return sql;
    static const QRegularExpression top(QStringLiteral(R"(^\s*SELECT\s+(TOP\s+(\d+)\s+))"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = top.match(sql);
    if (!m.hasMatch()) return sql;
    // "TOP 10 PERCENT" and "TOP 10 WITH TIES" have no LIMIT form: leave them to the DBMS.
    static const QRegularExpression unsupported(QStringLiteral(R"(^(PERCENT|WITH\s+TIES)\b)"),
                                                QRegularExpression::CaseInsensitiveOption);
    // Looks at what follows the number: after "SELECT TOP 10 " a next word PERCENT stops the
    // rewriting, while a column named Percentage does not, because of the word boundary.
    if (unsupported.match(QStringView(sql).mid(m.capturedEnd(1))).hasMatch()) return sql;

    QString out = sql;
    // Finds the end of the statement proper, before trailing blanks and one semicolon, since LIMIT
    // after the semicolon would be a separate statement.
    qsizetype end = out.size();
    while (end > 0 && out[end - 1].isSpace()) --end;
    if (end > 0 && out[end - 1] == u';') {
        --end;
        while (end > 0 && out[end - 1].isSpace()) --end;
    }
    // The insertion at the back comes first, so the positions matched at the front still hold for
    // the removal. "SELECT TOP 10 a FROM t;" becomes "SELECT a FROM t LIMIT 10;".
    out.insert(end, QStringLiteral(" LIMIT ") + m.captured(2));
    out.remove(m.capturedStart(1), m.capturedLength(1));
    return out;
}

}  // namespace app
