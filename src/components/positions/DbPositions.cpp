#include "DbPositions.h"

#include "components/db/ServerEncoding.h"
#include "components/positions/PositionRules.h"
#include "components/positions/PositionSet.h"
#include "components/positions/PositionStore.h"
#include "components/positions/PositionTexts.h"
#include "components/positions/SaveNotices.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace app {
namespace {

// Combines the set, the rules, the texts and the store; it keeps which order is loaded, at which
// version, and the last refusal.
class DbAdditionalPositions final : public AdditionalPositions {
public:
    DbAdditionalPositions(QString connectionName, Dbms dbms, bool listen)
        : store_(std::move(connectionName), dbms), notices_(store_, listen, {loaded_, loadedOrder_, version_}) {}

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
    PositionPtr SuccessorOf(const PositionPtr& p) const override;
    QString TakeNotice() override { return std::exchange(notice_, QString()); }
    std::optional<RecentPartValues> RecentByPartNumber(const QString& partNumber) override {
        return companyId_ ? store_.readRecent(*companyId_, partNumber) : std::nullopt;
    }
    void WatchOtherSaves(std::function<void()> seen) override { notices_.watch(std::move(seen)); }
    // A write whose answer was lost may be the change: the next command settles that first.
    bool OtherSaveStored() override { return !unknown_ && notices_.otherSaveStored(); }

private:
    int32_t refuse(int32_t code) {
        failure_ = PositionFailure{};
        failure_.code = code;
        return code;
    }
    int32_t refuse(const PositionRefusal& r) {
        refuse(r.code);
        failure_.detail = r.detail;
        failure_.limit = r.limit;
        return r.code;
    }
    // A write whose COMMIT answer was lost: what it would have made stored, until the next command
    // finds out from the database whether it did.
    struct UnknownWrite {
        std::optional<qint64> from;   // the version it started from
        qint64 to = 0;                // the version it would have written
        struct Written {
            std::weak_ptr<DbPosition> position;
            int32_t id;
            PositionData data;   // as written
        };
        std::vector<Written> written;
        std::vector<int32_t> inserted;   // ids drawn for new rows: never handed out twice
        std::vector<int32_t> removed;
        std::vector<std::weak_ptr<DbPosition>> dropped;   // new ones a delete of all let go with them
    };
    void rememberUnknown(UnknownWrite u) {
        u.from = version_;
        u.to = version_ ? *version_ + 1 : 1;
        unknown_ = std::move(u);
    }
    // Before the next write or reload: the lost write counts as stored only when the stored version
    // is the one it wrote, or a row it inserted is there; then the set takes what it stored.
    int32_t settleUnknown();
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
    SaveNotices notices_;   // its references into the members below are read only after construction
    std::optional<int32_t> applicationNumber_, companyId_, orderId_;
    int32_t setting1_ = 0, setting2_ = 0, setting3_ = 0;

    DbPositionCollection positions_;
    bool loaded_ = false;
    OrderRef loadedOrder_;
    std::optional<qint64> version_;   // the order's version row as we last saw or wrote it
    PositionFailure failure_;
    std::optional<UnknownWrite> unknown_;
    QString notice_;
    // The last reload: each earlier position and the one that stands for it now.
    std::vector<std::pair<std::weak_ptr<DbPosition>, std::weak_ptr<DbPosition>>> successors_;
};

int32_t DbAdditionalPositions::LoadPositions() {
    if (!applicationNumber_ || !companyId_ || !orderId_) return refuse(PosCode::NotConfigured);
    loaded_ = false;
    positions_.clear();
    version_.reset();
    unknown_.reset();
    successors_.clear();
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
            // Version before rows (also where they come in one round trip): a save that slips in
            // between then shows as a conflict later, never as rows we silently missed.
            if (into) {
                into->beginLoad();   // also when a read that found the connection broken runs again
                exists = store_.readOrder(wanted, what, out.version,
                                          [into](int32_t id, PositionData&& d) { into->appendStored(id, std::move(d)); });
                into->endLoad();
            } else {
                exists = store_.readOrder(wanted, what, out.version,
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

int32_t DbAdditionalPositions::settleUnknown() {
    if (!unknown_) return 0;
    const QString what = QStringLiteral("Es konnte nicht festgestellt werden, ob das vorige Speichern gelungen ist.");
    // A row it inserted proves the write (record ids are never handed out twice, the transaction is
    // whole). Without one, the version alone proves nothing: another clerk who loaded the same
    // version writes the same next one. Then it counts as stored only when the database holds
    // exactly what it wrote and none of the rows it deleted, which is true of it either way.
    bool stored = false;
    try {
        if (!unknown_->inserted.empty()) {
            store_.reading([&] { stored = !store_.storedIds(loadedOrder_, unknown_->inserted, what).empty(); });
        } else {
            StoredState now;
            if (const int32_t code = readStored(now)) return code;
            if (now.version == unknown_->to) {
                std::unordered_map<int32_t, const PositionData*> row;
                for (const auto& [id, data] : now.rows) row.emplace(id, &data);
                stored = std::all_of(unknown_->written.begin(), unknown_->written.end(), [&](const auto& w) {
                             const auto at = row.find(w.id);
                             return at != row.end() && ChangedColumns(*at->second, w.data) == 0;
                         }) &&
                         std::none_of(unknown_->removed.begin(), unknown_->removed.end(),
                                      [&](int32_t id) { return row.count(id) > 0; });
            }
        }
    } catch (const PositionRefusal& r) {
        return refuse(r);
    }
    UnknownWrite u = std::move(*unknown_);
    unknown_.reset();
    if (!stored) return 0;   // not stored, or not knowable: the version check tells the rest
    for (const UnknownWrite::Written& w : u.written) {
        const std::shared_ptr<DbPosition> p = w.position.lock();
        // Removed here since: a stored row it is not any more, so a new "Speichern" leaves it alone.
        if (p && positions_.holds(*p)) positions_.confirmStored(*p, w.id, w.data);
    }
    for (int32_t id : u.removed)
        if (const std::optional<size_t> at = positions_.indexOf(id)) positions_.removeAt(*at);
    for (const std::weak_ptr<DbPosition>& w : u.dropped)
        if (const std::shared_ptr<DbPosition> p = w.lock(); p && positions_.holds(*p))
            positions_.removeAt(*positions_.indexOf(p->RecordId()));
    version_ = u.to;
    notice_ = u.removed.empty()
                  ? QStringLiteral("Das vorige Speichern ist doch gelungen: Die Positionen waren schon gespeichert, "
                                   "nur die Antwort der Datenbank ging verloren. Es wurde nichts doppelt gespeichert.")
                  : QStringLiteral("Das vorige Löschen ist doch gelungen: Es war schon ausgeführt, nur die Antwort "
                                   "der Datenbank ging verloren.");
    return 0;
}

int32_t DbAdditionalPositions::ReloadAndReapply() {
    if (!loaded_) return refuse(PosCode::NotLoaded);
    if (const int32_t code = settleUnknown()) return code;
    // The clerk's work is held apart while the stored state is read: nothing of the set changes
    // unless that read succeeds.
    const std::vector<std::shared_ptr<DbPosition>> before = positions_.items();
    StoredState stored;
    if (const int32_t code = readStored(stored)) return code;
    loadedOrder_ = stored.order;
    version_ = stored.version;
    positions_.replaceWithStored(std::move(stored.rows));

    // Which new object stands for which earlier one: the stored record by its id, this set's own
    // work by its identity. Never by key or values: another clerk may have stored the very same.
    successors_.clear();
    for (const auto& mine : before) {
        std::shared_ptr<DbPosition> now;
        if (!mine->isNew()) {
            if (const std::optional<size_t> at = positions_.indexOf(mine->RecordId())) {
                now = positions_.items()[*at];
                now->applyEditsOf(*mine);
            }
        }
        // New here, or deleted by the other clerk while edited here: it comes back as a new one.
        if (!now && mine->isChanged()) now = positions_.addNewWith(mine->data());
        if (now) successors_.emplace_back(mine, now);
    }
    failure_ = PositionFailure{};
    return 0;
}

PositionPtr DbAdditionalPositions::SuccessorOf(const PositionPtr& p) const {
    for (const auto& [old, now] : successors_) {
        const std::shared_ptr<DbPosition> o = old.lock();
        if (o && o.get() == p.get()) return now.lock();
    }
    return nullptr;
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
    if (const int32_t code = settleUnknown()) return code;
    const std::vector<DbPosition*> toWrite = positions_.toWrite();
    // What the columns need is checked here too, so nothing is stored cut short or non-finite.
    const std::optional<ServerCharset> charset = toWrite.empty() ? std::nullopt : serverCharset();
    if (const int32_t code = CheckPositions(positions_, toWrite, store_.dbms(), loadedOrder_.company, nullptr,
                                            failure_, charset ? &*charset : nullptr))
        return code;
    const QString what = QStringLiteral("Die Positionen konnten nicht gespeichert werden.");
    std::vector<DbPosition*> news;
    std::vector<int32_t> newIds;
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
        std::vector<PositionStore::Changed> changed;
        std::vector<const PositionData*> newData;
        for (DbPosition* p : toWrite) {
            if (p->isNew()) {
                news.push_back(p);
                newData.push_back(&p->data());
            } else {
                changed.push_back({p->RecordId(), &p->data(), p->changedColumns()});
            }
        }
        version_ = store_.save(loadedOrder_, version_, changed, newData, newIds, what);
    } catch (const PositionRefusal& r) {
        if (r.code == PosCode::OutcomeUnknown && newIds.size() == news.size()) {
            UnknownWrite u;
            std::unordered_map<const DbPosition*, int32_t> idOf;
            for (DbPosition* p : toWrite) idOf.emplace(p, p->RecordId());
            for (size_t i = 0; i < news.size(); ++i) idOf[news[i]] = newIds[i];
            for (const std::shared_ptr<DbPosition>& p : positions_.items())
                if (const auto at = idOf.find(p.get()); at != idOf.end()) u.written.push_back({p, at->second, p->data()});
            u.inserted = newIds;
            rememberUnknown(std::move(u));
        }
        return refuse(r);
    }
    // Only now, after the commit, does the set take the stored state.
    for (DbPosition* p : toWrite)
        if (!p->isNew()) p->markStored(p->RecordId());
    for (size_t i = 0; i < news.size(); ++i) news[i]->markStored(newIds[i]);
    positions_.settle();
    failure_ = PositionFailure{};
    return 0;
}

int32_t DbAdditionalPositions::DeletePosition(int32_t recordId) {
    std::shared_ptr<DbPosition> target;
    if (const std::optional<size_t> at = positions_.indexOf(recordId)) target = positions_.items()[*at];
    // An earlier write whose answer was lost may have stored it under a real id, or deleted it.
    if (loaded_)
        if (const int32_t code = settleUnknown()) return code;
    if (target && !positions_.holds(*target)) return 0;   // that earlier delete did go through
    if (!target) {
        refuse(PosCode::UnknownRecord);
        failure_.detail = QString::number(recordId);
        return PosCode::UnknownRecord;
    }
    const size_t index = *positions_.indexOf(target->RecordId());
    if (target->isNew()) {
        positions_.removeAt(index);
        return 0;
    }
    if (!loaded_) return refuse(PosCode::NotLoaded);
    const int32_t id = target->RecordId();
    try {
        version_ = store_.remove(loadedOrder_, version_, id, QStringLiteral("Die Position konnte nicht gelöscht werden."));
    } catch (const PositionRefusal& r) {
        if (r.code == PosCode::OutcomeUnknown) {
            UnknownWrite u;
            u.removed.push_back(id);
            rememberUnknown(std::move(u));
        }
        return refuse(r);
    }
    positions_.removeAt(*positions_.indexOf(id));
    return 0;
}

int32_t DbAdditionalPositions::DeleteAllPositions() {
    if (!loaded_) return refuse(PosCode::NotLoaded);
    if (const int32_t code = settleUnknown()) return code;
    try {
        version_ = store_.removeAll(loadedOrder_, version_, QStringLiteral("Die Positionen konnten nicht gelöscht werden."));
    } catch (const PositionRefusal& r) {
        if (r.code == PosCode::OutcomeUnknown) {
            UnknownWrite u;
            for (const auto& p : positions_.items()) {
                if (p->isNew()) u.dropped.push_back(p);
                else u.removed.push_back(p->RecordId());
            }
            rememberUnknown(std::move(u));
        }
        return refuse(r);
    }
    positions_.clear();
    return 0;
}

}  // namespace

AdditionalPositionsPtr CreateDbAdditionalPositions(const QString& connectionName, Dbms dbms, bool listenForSaves) {
    return std::make_shared<DbAdditionalPositions>(connectionName, dbms, listenForSaves);
}

}  // namespace app
