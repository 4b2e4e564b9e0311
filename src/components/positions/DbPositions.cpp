#include "DbPositions.h"

#include "common/Error.h"
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace app {
namespace {

// ---------------------------------------------------------------------------------------------
// Positions and the collection

struct PositionData {
    QString key;
    QString keyKind;
    int32_t typeId = 0;
    QString partNumber;
    double unitPrice = 0;
    double quantity = 0;
    QString unit;
    int32_t productClass = 0;
    QString description;
};

// Qt SQL binds a null QString as SQL NULL; our columns are NOT NULL and "" is what the clerk meant.
QString nonNull(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

class DbPositionCollection;

class DbPosition final : public Position {
public:
    // stored: the row came from the database. Other software may have stored ids <= 0, so whether a
    // position is new is its own state, not the sign of its id.
    DbPosition(int32_t recordId, PositionData data, bool stored, DbPositionCollection* owner, uint64_t order)
        : recordId_(recordId), order_(order), owner_(owner), cur_(std::move(data)), stored_(stored) {}

    QString Key() const override { return cur_.key; }
    void SetKeyKind(const QString& kind) override { touch(); cur_.keyKind = nonNull(kind); }
    QString KeyKind() const override { return cur_.keyKind; }
    int32_t TypeId() const override { return cur_.typeId; }
    void SetTypeId(int32_t v) override { touch(); cur_.typeId = v; }
    int32_t RecordId() const override { return recordId_; }
    QString PartNumber() const override { return cur_.partNumber; }
    void SetPartNumber(const QString& v) override { touch(); cur_.partNumber = nonNull(v); }
    double UnitPrice() const override { return cur_.unitPrice; }
    void SetUnitPrice(double v) override { touch(); cur_.unitPrice = v; }
    double Quantity() const override { return cur_.quantity; }
    void SetQuantity(double v) override { touch(); cur_.quantity = v; }
    QString Unit() const override { return cur_.unit; }
    void SetUnit(const QString& v) override { touch(); cur_.unit = nonNull(v); }
    int32_t ProductClass() const override { return cur_.productClass; }
    void SetProductClass(int32_t v) override { touch(); cur_.productClass = v; }
    QString Description() const override { return cur_.description; }
    void SetDescription(const QString& v) override { touch(); cur_.description = nonNull(v); }

    bool isNew() const { return !stored_; }
    // Changed against what is stored; a value set back to the stored one is no change.
    // The key is ours, not the clerk's, so it does not count.
    bool isChanged() const {
        if (isNew()) return true;
        if (!before_) return false;
        const PositionData& a = cur_;
        const PositionData& b = *before_;
        return a.keyKind != b.keyKind || a.typeId != b.typeId || a.partNumber != b.partNumber ||
               !sameNumber(a.unitPrice, b.unitPrice) || !sameNumber(a.quantity, b.quantity) ||
               a.unit != b.unit || a.productClass != b.productClass || a.description != b.description;
    }
    const PositionData& data() const { return cur_; }
    void setKey(const QString& key) { cur_.key = key; }
    uint64_t order() const { return order_; }   // enumeration order within the collection
    // After a committed write, or when nothing of it differs from the database: this is what it holds.
    void markStored(int32_t recordId) {
        recordId_ = recordId;
        stored_ = true;
        before_.reset();
        listed_ = false;
    }
    // Out of the collection (deleted, or the set reloaded or gone): its changes are nobody's.
    void detach() {
        owner_ = nullptr;
        listed_ = false;
    }
    bool listed() const { return listed_; }
    void setListed() { listed_ = true; }

private:
    inline void touch();

    int32_t recordId_;
    uint64_t order_;
    DbPositionCollection* owner_;
    PositionData cur_;
    // The stored values, kept only from the first change on: most positions are never changed.
    std::unique_ptr<PositionData> before_;
    bool stored_;
    bool listed_ = false;   // in the collection's list of changed positions
};

class DbPositionCollection final : public PositionCollection {
public:
    DbPositionCollection() = default;
    DbPositionCollection(const DbPositionCollection&) = delete;
    DbPositionCollection& operator=(const DbPositionCollection&) = delete;
    ~DbPositionCollection() override { clear(); }   // rows of the list may hold positions longer

    PositionPtr Add(const QString& key) override {
        PositionData d;
        d.key = freeKey(nonNull(key));
        d.keyKind = d.partNumber = d.unit = d.description = QStringLiteral("");
        // Unsaved positions count down from -1 and never reuse an id, so the clerk's pick is unambiguous.
        auto p = std::make_shared<DbPosition>(nextNewId_--, std::move(d), false, this, nextOrder_++);
        keys_.insert(p->Key());
        items_.push_back(p);
        listChanged(p.get());   // a new position is a change until it is stored
        return p;
    }
    int32_t Count() const override { return static_cast<int32_t>(items_.size()); }
    std::vector<PositionPtr> Items() const override { return {items_.begin(), items_.end()}; }

    const std::vector<std::shared_ptr<DbPosition>>& items() const { return items_; }

    // Stored rows in record id order, one appendStored each between beginLoad and endLoad. A stored
    // key keeps its place when it is unique in the set; the others get a derived one, so the same
    // rows always give the same keys.
    void beginLoad() {
        clear();
        needKey_.clear();
    }
    void appendStored(int32_t id, PositionData&& data) {
        if (data.key.isEmpty() || keys_.contains(data.key)) needKey_.push_back(items_.size());
        else keys_.insert(data.key);
        // Unsaved ids stay below every stored one, so DeletePosition never meets two of a kind.
        if (id <= nextNewId_ && id > std::numeric_limits<int32_t>::min()) nextNewId_ = id - 1;
        items_.push_back(std::make_shared<DbPosition>(id, std::move(data), true, this, nextOrder_++));
    }
    void endLoad() {
        for (size_t i : needKey_) {
            const QString k = freeKey(QString());
            items_[i]->setKey(k);
            keys_.insert(k);
        }
        needKey_.clear();
        needKey_.shrink_to_fit();
    }
    void clear() {
        for (const auto& p : items_) p->detach();
        items_.clear();
        keys_.clear();
        changed_.clear();
    }
    void removeAt(size_t i) {
        DbPosition* p = items_[i].get();
        if (p->listed()) std::erase(changed_, p);
        p->detach();
        keys_.remove(p->Key());
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::optional<size_t> indexOf(int32_t recordId) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i]->RecordId() == recordId) return i;
        return std::nullopt;
    }

    // Positions touched since they were stored: found without looking at the others.
    void listChanged(DbPosition* p) {
        if (p->listed()) return;
        p->setListed();
        changed_.push_back(p);
    }
    // The changed ones in enumeration order (that is the order they are checked and inserted in).
    std::vector<DbPosition*> changed() const {
        std::vector<DbPosition*> out;
        for (DbPosition* p : changed_)
            if (p->isChanged()) out.push_back(p);
        std::sort(out.begin(), out.end(), [](const DbPosition* a, const DbPosition* b) { return a->order() < b->order(); });
        return out;
    }
    bool anyChanged() const {
        return std::any_of(changed_.begin(), changed_.end(), [](const DbPosition* p) { return p->isChanged(); });
    }
    // After a save: every listed position now matches the database (the written ones were marked).
    void settle() {
        for (DbPosition* p : changed_) p->markStored(p->RecordId());
        changed_.clear();
    }

private:
    // The wanted key when no position holds it; else the first free "PosN" from Count + 1 on,
    // which is the editor's own rule continued.
    QString freeKey(const QString& wanted) const {
        if (!wanted.isEmpty() && !keys_.contains(wanted)) return wanted;
        for (qint64 n = static_cast<qint64>(items_.size()) + 1;; ++n) {
            QString k = QStringLiteral("Pos%1").arg(n);
            if (!keys_.contains(k)) return k;
        }
    }

    std::vector<std::shared_ptr<DbPosition>> items_;
    QSet<QString> keys_;
    std::vector<DbPosition*> changed_;   // listed positions, in the order of their first change
    std::vector<size_t> needKey_;
    int32_t nextNewId_ = -1;
    uint64_t nextOrder_ = 0;
};

void DbPosition::touch() {
    if (listed_) return;
    if (stored_) before_ = std::make_unique<PositionData>(cur_);
    if (owner_) owner_->listChanged(this);
}

// ---------------------------------------------------------------------------------------------
// SQL helpers

// A refusal found inside a write: rolls back and becomes the member's result code.
struct Refusal {
    int32_t code;
};

bool isSqliteBusy(const QSqlError& e) {
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok && (code & 0xff) == 5;   // SQLITE_BUSY and its extended forms
}

// What a column counts: UTF-16 units on SQL Server (NVARCHAR), characters elsewhere.
int columnLength(Dbms dbms, const QString& s) {
    if (dbms == Dbms::SqlServer) return static_cast<int>(s.size());
    int n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!s.at(i).isLowSurrogate()) ++n;
    return n;
}

constexpr auto kPositionColumns =
    "PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, "
    "PosQuantity, PosUnit, PosProductClass, PosDescription";

// ---------------------------------------------------------------------------------------------
// The set

class DbAdditionalPositions final : public AdditionalPositions {
public:
    DbAdditionalPositions(QString connectionName, Dbms dbms) : conn_(std::move(connectionName)), dbms_(dbms) {
        if (dbms_ == Dbms::Other)
            throw Error(ErrorNo::InvalidArgument,
                        QStringLiteral("Zusätzliche Positionen werden für dieses Datenbanksystem nicht unterstützt."));
        const QSqlDatabase db = QSqlDatabase::database(conn_, false);
        if (!db.isValid())
            throw Error(ErrorNo::InvalidArgument,
                        QStringLiteral("Die Datenbankverbindung \"%1\" gibt es nicht.").arg(conn_));
    }

    void SetSetting1(int32_t v) override { setting1_ = v; }
    void SetSetting2(int32_t v) override { setting2_ = v; }
    void SetSetting3(int32_t v) override { setting3_ = v; }
    void SetOrderId(int32_t v) override { orderId_ = v; }
    void SetApplicationNumber(int32_t v) override { applicationNumber_ = v; }
    void SetCompanyId(int32_t v) override { companyId_ = v; }
    PositionCollection& Positions() override { return positions_; }

    int32_t LoadPositions() override;
    int32_t ValidatePositions() override;
    int32_t SavePositions() override;
    int32_t DeletePosition(int32_t recordId) override;
    int32_t DeleteAllPositions() override;
    QString ErrorText(int32_t code) override;

    bool HasUnsavedChanges() const override { return positions_.anyChanged(); }

private:
    struct Failure {
        int32_t code = 0;
        int row = 0;                 // 1-based in enumeration order
        QString description;
        QString field;
        QString detail;              // the offending value or length
        int limit = 0;
    };

    QSqlDatabase database() const {
        QSqlDatabase db = QSqlDatabase::database(conn_, false);
        if (!db.isValid() || !db.isOpen())
            throw Error(ErrorNo::QueryFailed,
                        QStringLiteral("Die Datenbankverbindung für die Positionen ist nicht geöffnet."));
        return db;
    }
    bool sqliteStatements(const QSqlDatabase& db) const { return db.driverName() == QLatin1String("QSQLITE"); }

    [[noreturn]] void fail(const QSqlError& e, const QString& what) const {
        // Roll back before the failed query is freed: PostgreSQL cannot deallocate a prepared
        // statement inside an aborted transaction and would keep it for the session's life.
        if (inTransaction_) {
            QSqlDatabase db = QSqlDatabase::database(conn_, false);
            rollback(db);
        }
        if (dbms_ == Dbms::SQLite && isSqliteBusy(e)) throw Refusal{PosCode::Busy};
        QString text = QStringLiteral("%1 Datenbankfehler: %2").arg(what, e.text().trimmed());
        if (!e.nativeErrorCode().isEmpty()) text += QStringLiteral(" (Code %1)").arg(e.nativeErrorCode());
        throw Error(ErrorNo::QueryFailed, text);
    }
    // Forward-only for reading only: on QPSQL it also puts writes into single-row mode, which made
    // the batched INSERTs markedly slower.
    QSqlQuery prepared(QSqlDatabase& db, const QString& sql, const QString& what, bool reading = false) const {
        QSqlQuery q(db);
        q.setForwardOnly(reading);
        if (!q.prepare(sql)) fail(q.lastError(), what);
        return q;
    }
    QSqlQuery reader(QSqlDatabase& db, const QString& sql, const QString& what) const {
        return prepared(db, sql, what, true);
    }
    void run(QSqlQuery& q, const QString& what) const {
        if (!q.exec()) fail(q.lastError(), what);
    }

    std::optional<qint64> readVersion(QSqlDatabase& db, const QString& what) const;
    void readClasses(QSqlDatabase& db, QSet<int32_t>& classes, QSet<int32_t>& types) const;
    // Runs body in one write transaction whose first statement moves the order's version on.
    int32_t write(const QString& what, const std::function<void(QSqlDatabase&)>& body);
    void begin(QSqlDatabase& db, const QString& what);
    void commit(QSqlDatabase& db, const QString& what);
    void rollback(QSqlDatabase& db) const noexcept;
    qint64 bumpVersion(QSqlDatabase& db, const QString& what);
    std::vector<int32_t> insertNew(QSqlDatabase& db, const std::vector<DbPosition*>& news, const QString& what);

    // First rule a position breaks. Without the company's classes and the part types only what the
    // columns need is checked (finite numbers, text widths).
    int32_t check(const std::vector<DbPosition*>& toWrite, const QSet<int32_t>* classes, const QSet<int32_t>* types);
    std::vector<DbPosition*> positionsToWrite() const { return positions_.changed(); }
    int rowOf(const DbPosition* p) const {
        const auto& items = positions_.items();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].get() == p) return static_cast<int>(i) + 1;
        return 0;
    }
    int32_t refuse(int32_t code) {
        failure_ = Failure{};
        failure_.code = code;
        return code;
    }
    QString positionName(const Failure& f) const;

    QString conn_;
    Dbms dbms_;
    std::optional<int32_t> applicationNumber_, companyId_, orderId_;
    int32_t setting1_ = 0, setting2_ = 0, setting3_ = 0;

    DbPositionCollection positions_;
    bool loaded_ = false;
    int32_t loadedCompany_ = 0, loadedOrder_ = 0;
    std::optional<qint64> version_;   // the order's version row as we last saw or wrote it
    Failure failure_;
    mutable bool inTransaction_ = false;
};

// ---------------------------------------------------------------------------------------------
// Load

int32_t DbAdditionalPositions::LoadPositions() {
    if (!applicationNumber_ || !companyId_ || !orderId_) return refuse(PosCode::NotConfigured);
    loaded_ = false;
    positions_.clear();
    version_.reset();
    const QString what = QStringLiteral("Die Positionen konnten nicht geladen werden.");
    try {
        QSqlDatabase db = database();
        {
            QSqlQuery q = reader(db,
                                 QStringLiteral("SELECT MaPrProcessId FROM Q7316_Auftrags_Liste_G_Status "
                                                "WHERE MaPrCompanyId = ? AND MaPrProcessId = ?"),
                                 what);
            q.addBindValue(*companyId_);
            q.addBindValue(*orderId_);
            run(q, what);
            const bool exists = q.next();
            q.finish();
            if (!exists) {
                refuse(PosCode::OrderNotFound);
                failure_.detail = QString::number(*orderId_);
                failure_.limit = *companyId_;
                return PosCode::OrderNotFound;
            }
        }
        // Version before rows: a save that slips in between then shows as a conflict later,
        // never as rows we silently missed.
        loadedCompany_ = *companyId_;
        loadedOrder_ = *orderId_;
        version_ = readVersion(db, what);

        {
            QSqlQuery q = reader(db,
                                 QStringLiteral("SELECT PosRecordId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, "
                                                "PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription "
                                                "FROM App7316Position WHERE PosCompanyId = ? AND PosOrderId = ? "
                                                "ORDER BY PosRecordId"),
                                 what);
            q.addBindValue(loadedCompany_);
            q.addBindValue(loadedOrder_);
            run(q, what);
            positions_.beginLoad();
            // Kinds and units mostly repeat from row to row: equal texts share one copy.
            QString lastKind = QStringLiteral(""), lastUnit = QStringLiteral("");
            auto shared = [](QString text, QString& last) {
                if (text == last) return last;
                last = nonNull(text);
                return last;
            };
            while (q.next()) {
                PositionData d;
                d.key = nonNull(q.value(1).toString());
                d.keyKind = shared(q.value(2).toString(), lastKind);
                d.typeId = q.value(3).toInt();
                d.partNumber = nonNull(q.value(4).toString());
                d.unitPrice = q.value(5).toDouble();
                d.quantity = q.value(6).toDouble();
                d.unit = shared(q.value(7).toString(), lastUnit);
                d.productClass = q.value(8).toInt();
                d.description = nonNull(q.value(9).toString());
                positions_.appendStored(q.value(0).toInt(), std::move(d));
            }
            if (q.lastError().isValid()) fail(q.lastError(), what);
            q.finish();
            positions_.endLoad();
        }
        loaded_ = true;
        failure_ = Failure{};
        return 0;
    } catch (const Refusal& r) {
        positions_.clear();
        return refuse(r.code);
    }
}

std::optional<qint64> DbAdditionalPositions::readVersion(QSqlDatabase& db, const QString& what) const {
    QSqlQuery q = reader(db,
                         QStringLiteral("SELECT PvVersion FROM App7316PositionVersion "
                                        "WHERE PvCompanyId = ? AND PvOrderId = ?"),
                         what);
    q.addBindValue(loadedCompany_);
    q.addBindValue(loadedOrder_);
    run(q, what);
    std::optional<qint64> v;
    if (q.next()) v = q.value(0).toLongLong();
    q.finish();
    return v;
}

// ---------------------------------------------------------------------------------------------
// Validation

void DbAdditionalPositions::readClasses(QSqlDatabase& db, QSet<int32_t>& classes, QSet<int32_t>& types) const {
    const QString what = QStringLiteral("Die Positionen konnten nicht geprüft werden.");
    {
        QSqlQuery q = reader(db, QStringLiteral("SELECT PrKlProduktClass FROM ProduktKlassen WHERE PrKlCompId = ?"),
                               what);
        q.addBindValue(loadedCompany_);
        run(q, what);
        while (q.next()) classes.insert(q.value(0).toInt());
        q.finish();
    }
    {
        QSqlQuery q = reader(db,
                             QStringLiteral("SELECT CBItItemId FROM CB_Items "
                                            "WHERE CBItTabellenName = ? AND CBItFeldName = ?"),
                             what);
        q.addBindValue(QStringLiteral("SpareParts"));
        q.addBindValue(QStringLiteral("SpPaTypeNumber"));
        run(q, what);
        while (q.next()) types.insert(q.value(0).toInt());
        q.finish();
    }
}

int32_t DbAdditionalPositions::check(const std::vector<DbPosition*>& toWrite, const QSet<int32_t>* classes,
                                     const QSet<int32_t>* types) {
    for (DbPosition* p : toWrite) {
        const PositionData& d = p->data();
        auto found = [&](int32_t code, const QString& field, const QString& detail, int limit = 0) {
            Failure f;
            f.row = rowOf(p);   // only on failure: it is a search
            f.description = d.description.trimmed();
            f.code = code;
            f.field = field;
            f.detail = detail;
            f.limit = limit;
            failure_ = f;
            return code;
        };
        if (!std::isfinite(d.quantity)) return found(PosCode::NotFinite, QStringLiteral("Menge"), QString());
        if (!std::isfinite(d.unitPrice)) return found(PosCode::NotFinite, QStringLiteral("Einzelpreis"), QString());
        if (classes && d.partNumber.trimmed().isEmpty() && d.description.trimmed().isEmpty())
            return found(PosCode::Empty, QString(), QString());
        const struct {
            const QString& text;
            int width;
            const char* field;
        } texts[] = {
            {d.partNumber, PosWidth::PartNumber, "Teile-Nr."},
            {d.description, PosWidth::Description, "Bezeichnung"},
            {d.unit, PosWidth::Unit, "Einheit"},
            {d.key, PosWidth::Key, "Schlüssel"},
            {d.keyKind, PosWidth::KeyKind, "Schlüsselart"},
        };
        for (const auto& t : texts) {
            const int len = columnLength(dbms_, t.text);
            if (len > t.width)
                return found(PosCode::TooLong, QString::fromUtf8(t.field), QString::number(len), t.width);
        }
        if (classes && !classes->contains(d.productClass))
            return found(PosCode::UnknownProductClass, QStringLiteral("Produktklasse"),
                         QString::number(d.productClass), loadedCompany_);
        if (types && !types->contains(d.typeId))
            return found(PosCode::UnknownTypeId, QStringLiteral("Typ"), QString::number(d.typeId));
    }
    return 0;
}

int32_t DbAdditionalPositions::ValidatePositions() {
    if (!loaded_) return refuse(PosCode::NotLoaded);
    // Only what will be written is checked: unchanged rows are stored already and stay as they are.
    const std::vector<DbPosition*> toWrite = positionsToWrite();
    if (toWrite.empty()) {
        failure_ = Failure{};
        return 0;
    }
    try {
        QSqlDatabase db = database();
        QSet<int32_t> classes, types;
        readClasses(db, classes, types);
        const int32_t code = check(toWrite, &classes, &types);
        if (code == 0) failure_ = Failure{};
        return code;
    } catch (const Refusal& r) {
        return refuse(r.code);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

void DbAdditionalPositions::begin(QSqlDatabase& db, const QString& what) {
    if (sqliteStatements(db)) {
        // Takes the write lock now: a deferred BEGIN would fail later, after our version check.
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) fail(q.lastError(), what);
        return;
    }
    if (!db.transaction()) fail(db.lastError(), what);
}

void DbAdditionalPositions::commit(QSqlDatabase& db, const QString& what) {
    if (sqliteStatements(db)) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("COMMIT"))) fail(q.lastError(), what);
        return;
    }
    if (!db.commit()) fail(db.lastError(), what);
}

void DbAdditionalPositions::rollback(QSqlDatabase& db) const noexcept {
    inTransaction_ = false;
    try {
        if (sqliteStatements(db)) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("ROLLBACK"));   // fails harmlessly when SQLite already ended it
        } else {
            db.rollback();
        }
    } catch (...) {
    }
}

qint64 DbAdditionalPositions::bumpVersion(QSqlDatabase& db, const QString& what) {
    QSqlQuery q(db);
    if (version_) {
        q = prepared(db,
                     QStringLiteral("UPDATE App7316PositionVersion SET PvVersion = PvVersion + 1 "
                                    "WHERE PvCompanyId = ? AND PvOrderId = ? AND PvVersion = ?"),
                     what);
        q.addBindValue(loadedCompany_);
        q.addBindValue(loadedOrder_);
        q.addBindValue(*version_);
    } else {
        // No row at load: whoever inserts it first wins; the other sees 0 rows (a conflict).
        QString sql;
        switch (dbms_) {
        case Dbms::SQLite:
            sql = QStringLiteral("INSERT OR IGNORE INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) "
                                 "VALUES (?, ?, 1)");
            break;
        case Dbms::PostgreSQL:
            sql = QStringLiteral("INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) "
                                 "VALUES (?, ?, 1) ON CONFLICT DO NOTHING");
            break;
        default:
            sql = QStringLiteral("INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) "
                                 "SELECT ?, ?, 1 WHERE NOT EXISTS (SELECT 1 FROM App7316PositionVersion "
                                 "WITH (UPDLOCK, HOLDLOCK) WHERE PvCompanyId = ? AND PvOrderId = ?)");
            break;
        }
        q = prepared(db, sql, what);
        q.addBindValue(loadedCompany_);
        q.addBindValue(loadedOrder_);
        if (dbms_ == Dbms::SqlServer) {
            q.addBindValue(loadedCompany_);
            q.addBindValue(loadedOrder_);
        }
    }
    run(q, what);
    if (q.numRowsAffected() != 1) throw Refusal{PosCode::ChangedByOther};
    return version_ ? *version_ + 1 : 1;
}

int32_t DbAdditionalPositions::write(const QString& what, const std::function<void(QSqlDatabase&)>& body) {
    QSqlDatabase db = database();
    try {
        begin(db, what);
    } catch (const Refusal& r) {
        return refuse(r.code);
    }
    inTransaction_ = true;
    qint64 newVersion = 0;
    try {
        newVersion = bumpVersion(db, what);
        body(db);
        commit(db, what);
        inTransaction_ = false;
    } catch (const Refusal& r) {
        if (inTransaction_) rollback(db);
        return refuse(r.code);
    } catch (...) {
        // Stop at the first failure on every driver: psqlODBC would otherwise keep the statements
        // that did work and commit them.
        if (inTransaction_) rollback(db);
        throw;
    }
    version_ = newVersion;
    return 0;
}

void bindData(QSqlQuery& q, const PositionData& d) {
    q.addBindValue(nonNull(d.key));
    q.addBindValue(nonNull(d.keyKind));
    q.addBindValue(d.typeId);
    q.addBindValue(nonNull(d.partNumber));
    q.addBindValue(d.unitPrice);
    q.addBindValue(d.quantity);
    q.addBindValue(nonNull(d.unit));
    q.addBindValue(d.productClass);
    q.addBindValue(nonNull(d.description));
}

std::vector<int32_t> DbAdditionalPositions::insertNew(QSqlDatabase& db, const std::vector<DbPosition*>& news,
                                                      const QString& what) {
    std::vector<int32_t> ids;
    ids.reserve(news.size());
    if (news.empty()) return ids;
    const QString columns = QString::fromLatin1(kPositionColumns);
    const QString marks = QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");

    if (dbms_ == Dbms::PostgreSQL) {
        // Ids drawn from the column's sequence first, then multi-row INSERTs: a few round trips
        // for thousands of rows, and each id belongs to its position without relying on row order.
        {
            QSqlQuery q = reader(db,
                                 QStringLiteral("SELECT nextval(pg_get_serial_sequence('app7316position', "
                                                "'posrecordid')) FROM generate_series(1, CAST(? AS INTEGER))"),
                                 what);
            q.addBindValue(static_cast<int>(news.size()));
            run(q, what);
            while (q.next()) ids.push_back(static_cast<int32_t>(q.value(0).toLongLong()));
            if (q.lastError().isValid()) fail(q.lastError(), what);
            q.finish();
            if (ids.size() != news.size())
                throw Error(ErrorNo::QueryFailed,
                            QStringLiteral("%1 Die Datenbank hat zu wenige neue RecordIDs geliefert.").arg(what));
        }
        constexpr size_t kBatch = 500;   // 6000 parameters a statement
        QSqlQuery batch(db);
        size_t batchRows = 0;
        for (size_t from = 0; from < news.size(); from += kBatch) {
            const size_t n = std::min(kBatch, news.size() - from);
            if (n != batchRows) {
                QString sql = QStringLiteral("INSERT INTO App7316Position (PosRecordId, %1) VALUES ").arg(columns);
                for (size_t i = 0; i < n; ++i) {
                    if (i) sql += QStringLiteral(", ");
                    sql += QStringLiteral("(?, ") + marks + QLatin1Char(')');
                }
                batch = prepared(db, sql, what);
                batchRows = n;
            }
            for (size_t i = from; i < from + n; ++i) {
                batch.addBindValue(ids[i]);
                batch.addBindValue(loadedCompany_);
                batch.addBindValue(loadedOrder_);
                bindData(batch, news[i]->data());
            }
            run(batch, what);
        }
        return ids;
    }

    // SQLite and SQL Server: one prepared INSERT reused for every row, in the one transaction.
    const bool sqlServer = dbms_ == Dbms::SqlServer;
    QSqlQuery q = prepared(db,
                           sqlServer ? QStringLiteral("INSERT INTO App7316Position (%1) OUTPUT INSERTED.PosRecordId "
                                                      "VALUES (%2)")
                                           .arg(columns, marks)
                                     : QStringLiteral("INSERT INTO App7316Position (%1) VALUES (%2)").arg(columns, marks),
                           what, sqlServer);   // OUTPUT gives a row to read
    for (DbPosition* p : news) {
        q.addBindValue(loadedCompany_);
        q.addBindValue(loadedOrder_);
        bindData(q, p->data());
        run(q, what);
        QVariant id;
        if (sqlServer) {
            if (q.next()) id = q.value(0);
            q.finish();
        } else if (db.driverName() == QLatin1String("QSQLITE")) {
            id = q.lastInsertId();
        } else {
            // QODBC knows no last insert id for SQLite; the connection's own rowid does.
            QSqlQuery last(db);
            if (!last.exec(QStringLiteral("SELECT last_insert_rowid()")) || !last.next())
                throw Error(ErrorNo::QueryFailed,
                            QStringLiteral("%1 Die Datenbank hat keine gültige RecordID geliefert.").arg(what));
            id = last.value(0);
        }
        bool ok = false;
        const qint64 v = id.toLongLong(&ok);
        if (!ok || v <= 0 || v > std::numeric_limits<int32_t>::max())
            throw Error(ErrorNo::QueryFailed,
                        QStringLiteral("%1 Die Datenbank hat keine gültige RecordID geliefert.").arg(what));
        ids.push_back(static_cast<int32_t>(v));
    }
    return ids;
}

int32_t DbAdditionalPositions::SavePositions() {
    if (!loaded_) return refuse(PosCode::NotLoaded);
    const std::vector<DbPosition*> toWrite = positionsToWrite();
    // What the columns need is checked here too, so nothing is stored cut short or non-finite.
    if (const int32_t code = check(toWrite, nullptr, nullptr)) return code;
    const QString what = QStringLiteral("Die Positionen konnten nicht gespeichert werden.");

    if (toWrite.empty()) {
        // Nothing to write, but "saved" must still mean the set matches the database.
        try {
            QSqlDatabase db = database();
            if (readVersion(db, what) != version_) return refuse(PosCode::ChangedByOther);
        } catch (const Refusal& r) {
            return refuse(r.code);
        }
        positions_.settle();   // what was touched holds the stored values again
        failure_ = Failure{};
        return 0;
    }

    std::vector<DbPosition*> news, changed;
    for (DbPosition* p : toWrite) (p->isNew() ? news : changed).push_back(p);
    std::vector<int32_t> newIds;
    const int32_t code = write(what, [&](QSqlDatabase& db) {
        if (!changed.empty()) {
            QSqlQuery q = prepared(db,
                                   QStringLiteral("UPDATE App7316Position SET PosKey = ?, PosKeyKind = ?, PosTypeId = ?, "
                                                  "PosPartNumber = ?, PosUnitPrice = ?, PosQuantity = ?, PosUnit = ?, "
                                                  "PosProductClass = ?, PosDescription = ? "
                                                  "WHERE PosRecordId = ? AND PosCompanyId = ? AND PosOrderId = ?"),
                                   what);
            for (DbPosition* p : changed) {
                bindData(q, p->data());
                q.addBindValue(p->RecordId());
                q.addBindValue(loadedCompany_);
                q.addBindValue(loadedOrder_);
                run(q, what);
                // The version said nobody else wrote; a missing row means someone did without it.
                if (q.numRowsAffected() != 1) throw Refusal{PosCode::ChangedByOther};
            }
        }
        newIds = insertNew(db, news, what);
    });
    if (code != 0) return code;
    // Only now, after the commit, does the set take the stored state.
    for (size_t i = 0; i < news.size(); ++i) news[i]->markStored(newIds[i]);
    positions_.settle();
    failure_ = Failure{};
    return 0;
}

int32_t DbAdditionalPositions::DeletePosition(int32_t recordId) {
    const std::optional<size_t> index = positions_.indexOf(recordId);
    if (!index) {
        refuse(PosCode::UnknownRecord);
        failure_.detail = QString::number(recordId);
        return PosCode::UnknownRecord;
    }
    const auto& p = positions_.items()[*index];
    if (p->isNew()) {
        positions_.removeAt(*index);
        return 0;
    }
    if (!loaded_) return refuse(PosCode::NotLoaded);
    const QString what = QStringLiteral("Die Position konnte nicht gelöscht werden.");
    const int32_t code = write(what, [&](QSqlDatabase& db) {
        QSqlQuery q = prepared(db,
                               QStringLiteral("DELETE FROM App7316Position "
                                              "WHERE PosRecordId = ? AND PosCompanyId = ? AND PosOrderId = ?"),
                               what);
        q.addBindValue(recordId);
        q.addBindValue(loadedCompany_);
        q.addBindValue(loadedOrder_);
        run(q, what);
        if (q.numRowsAffected() != 1) throw Refusal{PosCode::ChangedByOther};
    });
    if (code != 0) return code;
    positions_.removeAt(*index);
    return 0;
}

int32_t DbAdditionalPositions::DeleteAllPositions() {
    if (!loaded_) return refuse(PosCode::NotLoaded);
    const QString what = QStringLiteral("Die Positionen konnten nicht gelöscht werden.");
    const int32_t code = write(what, [&](QSqlDatabase& db) {
        QSqlQuery q = prepared(db, QStringLiteral("DELETE FROM App7316Position WHERE PosCompanyId = ? AND PosOrderId = ?"),
                               what);
        q.addBindValue(loadedCompany_);
        q.addBindValue(loadedOrder_);
        run(q, what);
    });
    if (code != 0) return code;
    positions_.clear();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Texts

QString DbAdditionalPositions::positionName(const Failure& f) const {
    QString name = QStringLiteral("Position %1").arg(f.row);
    if (!f.description.isEmpty()) {
        QString d = f.description;
        if (d.size() > 40) d = d.left(40) + QChar(0x2026);
        name += QStringLiteral(" (\"%1\")").arg(d);
    }
    return name;
}

QString DbAdditionalPositions::ErrorText(int32_t code) {
    const bool detailed = failure_.code == code && failure_.row > 0;
    switch (code) {
    case PosCode::NotConfigured: {
        QStringList missing;
        if (!applicationNumber_) missing << QStringLiteral("Anwendungsnummer");
        if (!companyId_) missing << QStringLiteral("Mandant");
        if (!orderId_) missing << QStringLiteral("Auftrag");
        QString t = QStringLiteral("Die Positionen können nicht geladen werden, weil Anwendungsnummer, Mandant und "
                                   "Auftrag nicht vorher gesetzt wurden.");
        if (!missing.isEmpty()) t += QStringLiteral(" Es fehlt: %1.").arg(missing.join(QStringLiteral(", ")));
        return t;
    }
    case PosCode::OrderNotFound:
        if (failure_.code == code)
            return QStringLiteral("Den Auftrag %1 gibt es für den Mandanten %2 nicht.")
                .arg(failure_.detail)
                .arg(failure_.limit);
        return QStringLiteral("Den Auftrag gibt es für diesen Mandanten nicht.");
    case PosCode::NotLoaded:
        return QStringLiteral("Die Positionen des Auftrags wurden nicht geladen.");
    case PosCode::UnknownRecord:
        if (failure_.code == code)
            return QStringLiteral("Eine Position mit der RecordID %1 gibt es in diesem Auftrag nicht.")
                .arg(failure_.detail);
        return QStringLiteral("Diese Position gibt es in diesem Auftrag nicht.");
    case PosCode::ChangedByOther:
        return QStringLiteral("Die Positionen dieses Auftrags wurden inzwischen von einem anderen Benutzer geändert. "
                              "Es wurde nichts gespeichert. Bitte öffnen Sie den Auftrag erneut.");
    case PosCode::Busy:
        return QStringLiteral("Die Datenbank ist gerade durch einen anderen Benutzer gesperrt. Es wurde nichts "
                              "geändert. Bitte versuchen Sie es gleich noch einmal.");
    case PosCode::NotFinite:
        if (detailed)
            return QStringLiteral("%1: Das Feld \"%2\" enthält keine gültige Zahl.").arg(positionName(failure_),
                                                                                         failure_.field);
        return QStringLiteral("Eine Position enthält bei Menge oder Einzelpreis keine gültige Zahl.");
    case PosCode::Empty:
        if (detailed)
            return QStringLiteral("%1: Weder Teile-Nr. noch Bezeichnung ist angegeben.").arg(positionName(failure_));
        return QStringLiteral("Eine Position hat weder Teile-Nr. noch Bezeichnung.");
    case PosCode::UnknownProductClass:
        if (detailed)
            return QStringLiteral("%1: Die Produktklasse %2 gibt es für den Mandanten %3 nicht (Feld \"%4\").")
                .arg(positionName(failure_), failure_.detail)
                .arg(failure_.limit)
                .arg(failure_.field);
        return QStringLiteral("Eine Position hat eine Produktklasse, die es für diesen Mandanten nicht gibt.");
    case PosCode::UnknownTypeId:
        if (detailed)
            return QStringLiteral("%1: Den Typ %2 gibt es nicht (Feld \"%3\").")
                .arg(positionName(failure_), failure_.detail, failure_.field);
        return QStringLiteral("Eine Position hat einen Typ, den es nicht gibt.");
    case PosCode::TooLong:
        if (detailed)
            return QStringLiteral("%1: Das Feld \"%2\" ist %3 Zeichen lang, erlaubt sind höchstens %4 Zeichen.")
                .arg(positionName(failure_), failure_.field, failure_.detail)
                .arg(failure_.limit);
        return QStringLiteral("Ein Text einer Position ist länger als erlaubt.");
    default:
        return QStringLiteral("Unbekannter Fehlercode %1.").arg(code);
    }
}

}  // namespace

AdditionalPositionsPtr CreateDbAdditionalPositions(const QString& connectionName, Dbms dbms) {
    return std::make_shared<DbAdditionalPositions>(connectionName, dbms);
}

}  // namespace app
