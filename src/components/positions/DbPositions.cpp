#include "DbPositions.h"

#include "components/db/ServerEncoding.h"
#include "components/positions/PositionRules.h"
#include "components/positions/PositionSet.h"
#include "components/positions/PositionStore.h"
#include "components/positions/PositionTexts.h"

namespace app {
namespace {

// Combines the set, the rules, the texts and the store; it keeps which order is loaded, at which
// version, and the last refusal.
class DbAdditionalPositions final : public AdditionalPositions {
public:
    DbAdditionalPositions(QString connectionName, Dbms dbms) : store_(std::move(connectionName), dbms) {}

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

    QString ErrorText(int32_t code) override {
        return PositionErrorText(code, failure_,
                                 {applicationNumber_.has_value(), companyId_.has_value(), orderId_.has_value()});
    }

    bool HasUnsavedChanges() const override { return positions_.anyToWrite(); }
    bool IsChangedByOther(int32_t code) const override { return code == PosCode::ChangedByOther; }
    int32_t ReloadAndReapply() override;

private:
    int32_t refuse(int32_t code) {
        failure_ = PositionFailure{};
        failure_.code = code;
        return code;
    }
    int32_t refuse(const PositionRefusal& r) {
        refuse(r.code);
        failure_.detail = r.detail;
        return r.code;
    }
    // The order's version and rows as stored now, for the configured order; changes nothing of the
    // set. OrderNotFound is refused here.
    struct StoredState {
        OrderRef order;
        std::optional<qint64> version;
        StoredRows rows;
    };
    // into: the rows go straight into that set (no list of all rows in between), else to out.rows.
    int32_t readStored(StoredState& out, DbPositionCollection* into = nullptr);
    // PostgreSQL: what the database's encoding holds, of the connection the next write will use
    // (one opened again reads it anew: it may have reached another server).
    std::optional<ServerCharset> serverCharset() const {
        std::optional<ServerCharset> charset;
        if (store_.dbms() == Dbms::PostgreSQL)
            store_.reading([&] { charset = ServerCharsetOf(store_.connectionName(), store_.dbms()); });
        return charset;
    }

    PositionStore store_;
    std::optional<int32_t> applicationNumber_, companyId_, orderId_;
    int32_t setting1_ = 0, setting2_ = 0, setting3_ = 0;

    DbPositionCollection positions_;
    bool loaded_ = false;
    OrderRef loadedOrder_;
    std::optional<qint64> version_;   // the order's version row as we last saw or wrote it
    PositionFailure failure_;
};

int32_t DbAdditionalPositions::LoadPositions() {
    if (!applicationNumber_ || !companyId_ || !orderId_) return refuse(PosCode::NotConfigured);
    loaded_ = false;
    positions_.clear();
    version_.reset();
    StoredState stored;
    if (const int32_t code = readStored(stored, &positions_)) {
        positions_.clear();
        return code;
    }
    loadedOrder_ = stored.order;
    version_ = stored.version;
    loaded_ = true;
    failure_ = PositionFailure{};
    return 0;
}

int32_t DbAdditionalPositions::readStored(StoredState& out, DbPositionCollection* into) {
    const QString what = QStringLiteral("Die Positionen konnten nicht geladen werden.");
    const OrderRef wanted{*companyId_, *orderId_};
    bool exists = false;
    try {
        store_.reading([&] {
            out = StoredState{wanted, std::nullopt, {}};
            exists = store_.orderExists(wanted, what);
            if (!exists) return;
            // Version before rows: a save that slips in between then shows as a conflict later,
            // never as rows we silently missed.
            out.version = store_.readVersion(wanted, what);
            if (into) {
                into->beginLoad();   // also when a read that found the connection broken runs again
                store_.readRows(wanted, what,
                                [into](int32_t id, PositionData&& d) { into->appendStored(id, std::move(d)); });
                into->endLoad();
            } else {
                out.rows.clear();
                store_.readRows(wanted, what,
                                [&out](int32_t id, PositionData&& d) { out.rows.emplace_back(id, std::move(d)); });
            }
        });
    } catch (const PositionRefusal& r) {
        return refuse(r);
    }
    if (!exists) {
        refuse(PosCode::OrderNotFound);
        failure_.detail = QString::number(wanted.order);
        failure_.limit = wanted.company;
        return PosCode::OrderNotFound;
    }
    return 0;
}

int32_t DbAdditionalPositions::ReloadAndReapply() {
    if (!loaded_) return refuse(PosCode::NotLoaded);
    // The clerk's work is held apart while the stored state is read: nothing of the set changes
    // unless that read succeeds.
    std::vector<std::shared_ptr<DbPosition>> work;
    QSet<int32_t> known;   // the stored positions this set already knew
    for (const auto& p : positions_.items()) {
        if (p->isChanged()) work.push_back(p);
        if (!p->isNew()) known.insert(p->RecordId());
    }
    StoredState stored;
    if (const int32_t code = readStored(stored)) return code;
    loadedOrder_ = stored.order;
    version_ = stored.version;
    positions_.replaceWithStored(std::move(stored.rows));

    // A stored row that this set did not know, holding exactly a new position's values (its key
    // too), is that position: a save whose commit went through while its answer was lost.
    const size_t storedCount = positions_.items().size();
    std::vector<bool> taken(storedCount, false);
    const auto storedAlready = [&](const DbPosition& mine) {
        const auto& items = positions_.items();
        for (size_t i = 0; i < storedCount; ++i) {
            if (taken[i] || known.contains(items[i]->RecordId()) || !SameValues(items[i]->data(), mine.data())) continue;
            taken[i] = true;
            return true;
        }
        return false;
    };
    for (const auto& mine : work) {
        if (!mine->isNew()) {
            if (const std::optional<size_t> at = positions_.indexOf(mine->RecordId())) {
                positions_.items()[*at]->applyEditsOf(*mine);
                continue;
            }
        } else if (storedAlready(*mine)) {
            continue;
        }
        // New here, or deleted by the other clerk while edited here: it comes back as a new one.
        positions_.addNewWith(mine->data());
    }
    failure_ = PositionFailure{};
    return 0;
}

int32_t DbAdditionalPositions::ValidatePositions() {
    if (!loaded_) return refuse(PosCode::NotLoaded);
    // Only what will be written is checked: unchanged rows are stored already and stay as they are.
    const std::vector<DbPosition*> toWrite = positions_.toWrite();
    if (toWrite.empty()) {
        failure_ = PositionFailure{};
        return 0;
    }
    try {
        PositionCatalog catalog;
        store_.reading([&] { catalog = store_.readCatalog(loadedOrder_.company); });
        const std::optional<ServerCharset> charset = serverCharset();
        const int32_t code = CheckPositions(positions_, toWrite, store_.dbms(), loadedOrder_.company, &catalog,
                                            failure_, charset ? &*charset : nullptr);
        if (code == 0) failure_ = PositionFailure{};
        return code;
    } catch (const PositionRefusal& r) {
        return refuse(r);
    }
}

int32_t DbAdditionalPositions::SavePositions() {
    if (!loaded_) return refuse(PosCode::NotLoaded);
    const std::vector<DbPosition*> toWrite = positions_.toWrite();
    // What the columns need is checked here too, so nothing is stored cut short or non-finite.
    const std::optional<ServerCharset> charset = toWrite.empty() ? std::nullopt : serverCharset();
    if (const int32_t code = CheckPositions(positions_, toWrite, store_.dbms(), loadedOrder_.company, nullptr,
                                            failure_, charset ? &*charset : nullptr))
        return code;
    const QString what = QStringLiteral("Die Positionen konnten nicht gespeichert werden.");
    try {
        if (toWrite.empty()) {
            // Nothing to write, but "saved" must still mean the set matches the database.
            std::optional<qint64> now;
            store_.reading([&] { now = store_.readVersion(loadedOrder_, what); });
            if (now != version_) return refuse(PosCode::ChangedByOther);
            positions_.settle();   // what was touched holds the stored values again
            failure_ = PositionFailure{};
            return 0;
        }
        std::vector<DbPosition*> news;
        std::vector<PositionStore::Changed> changed;
        std::vector<const PositionData*> newData;
        for (DbPosition* p : toWrite) {
            if (p->isNew()) {
                news.push_back(p);
                newData.push_back(&p->data());
            } else {
                changed.push_back({p->RecordId(), &p->data()});
            }
        }
        std::vector<int32_t> newIds;
        version_ = store_.save(loadedOrder_, version_, changed, newData, newIds, what);
        // Only now, after the commit, does the set take the stored state.
        for (DbPosition* p : toWrite)
            if (!p->isNew()) p->markStored(p->RecordId());
        for (size_t i = 0; i < news.size(); ++i) news[i]->markStored(newIds[i]);
        positions_.settle();
        failure_ = PositionFailure{};
        return 0;
    } catch (const PositionRefusal& r) {
        return refuse(r);
    }
}

int32_t DbAdditionalPositions::DeletePosition(int32_t recordId) {
    const std::optional<size_t> index = positions_.indexOf(recordId);
    if (!index) {
        refuse(PosCode::UnknownRecord);
        failure_.detail = QString::number(recordId);
        return PosCode::UnknownRecord;
    }
    if (positions_.items()[*index]->isNew()) {
        positions_.removeAt(*index);
        return 0;
    }
    if (!loaded_) return refuse(PosCode::NotLoaded);
    try {
        version_ = store_.remove(loadedOrder_, version_, recordId,
                                 QStringLiteral("Die Position konnte nicht gelöscht werden."));
    } catch (const PositionRefusal& r) {
        return refuse(r);
    }
    positions_.removeAt(*index);
    return 0;
}

int32_t DbAdditionalPositions::DeleteAllPositions() {
    if (!loaded_) return refuse(PosCode::NotLoaded);
    try {
        version_ = store_.removeAll(loadedOrder_, version_, QStringLiteral("Die Positionen konnten nicht gelöscht werden."));
    } catch (const PositionRefusal& r) {
        return refuse(r);
    }
    positions_.clear();
    return 0;
}

}  // namespace

AdditionalPositionsPtr CreateDbAdditionalPositions(const QString& connectionName, Dbms dbms) {
    return std::make_shared<DbAdditionalPositions>(connectionName, dbms);
}

}  // namespace app
