#pragma once
// The position set of one order and its change tracking: plain values, no database.
#include "common/KeyIndex.h"
#include "components/positions/Positions.h"
#include <memory>
#include <optional>
#include <utility>

namespace app {

// The two whole numbers side by side: no padding, so a position's block stays one size class smaller.
// The two numbers first: a position's record id, stamp and numbers lie together at its start.
struct PositionData {
    double unitPrice = 0;
    double quantity = 0;
    QString key;
    QString keyKind;
    QString partNumber;
    QString unit;
    QString description;
    int32_t typeId = 0;
    int32_t productClass = 0;
};

// Qt SQL binds a null QString as SQL NULL; our columns are NOT NULL and "" is what the clerk meant.
inline QString NonNull(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

// Every value the same, the key included.
bool SameValues(const PositionData& a, const PositionData& b);

// The columns a clerk can change, one bit each: an UPDATE writes only these of a position. The key
// is ours, never written back.
namespace PosColumn {
constexpr uint32_t KeyKind = 1u << 0, TypeId = 1u << 1, PartNumber = 1u << 2, UnitPrice = 1u << 3,
                   Quantity = 1u << 4, Unit = 1u << 5, ProductClass = 1u << 6, Description = 1u << 7;
constexpr uint32_t All = (1u << 8) - 1;
}
// The columns whose values differ (the key not compared); 0: the same position.
uint32_t ChangedColumns(const PositionData& now, const PositionData& stored);

class DbPositionCollection;

class DbPosition final : public Position {
public:
    // stored: the row came from the database. Other software may have stored ids <= 0, so whether a
    // position is new is its own state, not the sign of its id. owner: the collection that lists
    // it when it changes (none for a position on its own); order: its place in the enumeration.
    DbPosition(int32_t recordId, PositionData data, bool stored, DbPositionCollection* owner = nullptr,
               uint32_t order = 0);

    QString Key() const override { return cur_.key; }
    void SetKeyKind(const QString& kind) override { touch(); cur_.keyKind = NonNull(kind); restamp(); }
    QString KeyKind() const override { return cur_.keyKind; }
    int32_t TypeId() const override { return cur_.typeId; }
    void SetTypeId(int32_t v) override { touch(); cur_.typeId = v; restamp(); }
    int32_t RecordId() const override { return recordId_; }
    QString PartNumber() const override { return cur_.partNumber; }
    void SetPartNumber(const QString& v) override { touch(); cur_.partNumber = NonNull(v); restamp(); }
    double UnitPrice() const override { return cur_.unitPrice; }
    void SetUnitPrice(double v) override { touch(); cur_.unitPrice = v; restamp(); }
    double Quantity() const override { return cur_.quantity; }
    void SetQuantity(double v) override { touch(); cur_.quantity = v; restamp(); }
    QString Unit() const override { return cur_.unit; }
    void SetUnit(const QString& v) override { touch(); cur_.unit = NonNull(v); restamp(); }
    int32_t ProductClass() const override { return cur_.productClass; }
    void SetProductClass(int32_t v) override { touch(); cur_.productClass = v; restamp(); }
    QString Description() const override { return cur_.description; }
    void SetDescription(const QString& v) override { touch(); cur_.description = NonNull(v); restamp(); }

    bool IsStored() const override { return stored_; }
    bool isNew() const { return !stored_; }
    // Changed against what is stored; a value set back to the stored one is no change.
    // The key is ours, not the clerk's, so it does not count.
    bool isChanged() const;
    const PositionData& data() const { return cur_; }
    void setKey(const QString& key) {
        cur_.key = key;
        restamp();
    }
    // Changes with every setter, a new key and a new record id, so a list may keep a row built at
    // the same stamp whatever columns it shows; never 0. Each position counts on its own.
    uint32_t stamp() const { return stamp_; }
    // After a committed write: this is now what the database holds.
    void markStored(int32_t recordId);
    // What an UPDATE must write of this stored position: the columns changed against what is stored.
    uint32_t changedColumns() const;
    // Another set's edits of this stored position, field by field: only what the clerk changed there
    // against what was stored then is set here; the other fields stay as they are stored now.
    void applyEditsOf(const DbPosition& mine);

private:
    friend class DbPositionCollection;
    void touch();
    void restamp() { stamp_ = stamp_ == UINT32_MAX ? 1 : stamp_ + 1; }

    // Before the values, beside their two numbers: a rebuild of unchanged rows reads these and
    // little else.
    int32_t recordId_;
    uint32_t stamp_ = 1;
    PositionData cur_;
    DbPositionCollection* owner_;   // none once it left the collection
    uint32_t order_;   // from 0 again after the collection is cleared
    bool stored_;
    bool listed_ = false;   // in the owner's list of touched positions
    // The stored values, copied at the first change only: most positions are never changed.
    std::unique_ptr<PositionData> before_;
};

using StoredRows = std::vector<std::pair<int32_t, PositionData>>;

// Finds its changed positions without looking at the others: a position lists itself with its
// collection at its first change.
class DbPositionCollection final : public PositionCollection {
public:
    DbPositionCollection() = default;
    DbPositionCollection(const DbPositionCollection&) = delete;
    DbPositionCollection& operator=(const DbPositionCollection&) = delete;
    ~DbPositionCollection() override;   // list rows may keep positions longer than the set

    PositionPtr Add(const QString& key) override;
    int32_t Count() const override { return static_cast<int32_t>(items_.size()); }
    std::vector<PositionPtr> Items() const override { return {items_.begin(), items_.end()}; }
    void ForEachItem(const std::function<void(PositionPtr)>& f) const override {
        for (const std::shared_ptr<DbPosition>& p : items_) f(p);
    }
    // The positions' own texts, in place.
    static constexpr size_t kAhead = 8;
    void ForEachItemFields(const std::function<void(const ItemFields&)>& f) const override {
        auto share = [](const void* item) -> PositionPtr { return *static_cast<const std::shared_ptr<DbPosition>*>(item); };
        const size_t n = items_.size();
        for (size_t i = 0; i < n; ++i) {
            // The positions are blocks of their own: ask for the one a few ahead while this one is
            // read. Only its start (record id, stamp, numbers): a rebuild of unchanged rows reads no
            // more, and asking for all of it measured no faster where the texts are read too.
#if defined(__GNUC__) || defined(__clang__)
            if (i + kAhead < n) __builtin_prefetch(items_[i + kAhead].get());
#endif
            const std::shared_ptr<DbPosition>& p = items_[i];
            const PositionData& d = p->data();
            f(ItemFields{p.get(), d.key, d.description, d.partNumber, d.unit, d.quantity, d.unitPrice, p->RecordId(),
                         share, &p, p->stamp()});
        }
    }

    const std::vector<std::shared_ptr<DbPosition>>& items() const { return items_; }

    // Stored rows in record id order. A stored key keeps its place when it is unique in the set;
    // the others get a derived one, so the same rows always give the same keys.
    void replaceWithStored(StoredRows rows);
    // The same row by row, straight from the query: beginLoad, appendStored for each, endLoad.
    void beginLoad();
    void appendStored(int32_t id, PositionData&& data);
    void endLoad();
    void clear();
    void removeAt(size_t i);
    std::optional<size_t> indexOf(int32_t recordId) const;
    // 1-based place in enumeration order, 0 when not in the set.
    int rowOf(const DbPosition* p) const;
    // The added, changed and not yet stored positions, in enumeration order.
    std::vector<DbPosition*> toWrite() const;
    bool anyToWrite() const;
    // After a save: every touched position holds what the database holds.
    void settle();
    // Appends a new position holding these values (their key when no position holds it).
    std::shared_ptr<DbPosition> addNewWith(PositionData d);
    // A write whose answer was lost turned out stored: p is stored under id with the values written
    // then; what the clerk changed since stays a change.
    void confirmStored(DbPosition& p, int32_t id, const PositionData& written);
    bool holds(const DbPosition& p) const { return p.owner_ == this; }

private:
    friend class DbPosition;
    void list(DbPosition* p);
    void append(const std::shared_ptr<DbPosition>& p);
    // The wanted key when no position holds it; else the first free "PosN" from Count + 1 on,
    // which is the editor's own rule continued.
    QString freeKey(const QString& wanted) const;
    bool hasKey(const QString& key) const;

    std::vector<std::shared_ptr<DbPosition>> items_;
    KeyIndex keys_;   // the positions' keys by their places in items_; a key waiting in needKey_ is not in it
    std::vector<DbPosition*> touched_;   // listed positions, in the order of their first change
    std::vector<size_t> needKey_;        // while loading
    int32_t nextNewId_ = -1;
    uint32_t nextOrder_ = 0;
};

}  // namespace app
