/*
 * Tracks edits by comparison: a setter first calls touch(), which copies the stored values once
 * and puts the position on its collection's touched_ list, and toWrite() later compares only the
 * listed positions with their copies. settle() ends a save for the whole list, confirmStored() for
 * one position. items_, the key index and touched_ describe the same positions by place or
 * pointer, so an addition or removal has to update them together. A load runs beginLoad(),
 * appendStored() for each row, then endLoad(), which gives out the keys still lacking.
 */
#include "PositionSet.h"

#include "components/positions/PositionPool.h"

#include <QHashFunctions>
#include <algorithm>
#include <cmath>
#include <limits>

namespace app {
namespace {

// NaN counts as equal to NaN here; with plain == a NaN price would differ from its own copy and
// its position would stay changed for good.
bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

bool SameValues(const PositionData& a, const PositionData& b) {
    return a.key == b.key && a.keyKind == b.keyKind && a.typeId == b.typeId && a.partNumber == b.partNumber &&
           sameNumber(a.unitPrice, b.unitPrice) && sameNumber(a.quantity, b.quantity) && a.unit == b.unit &&
           a.productClass == b.productClass && a.description == b.description;
}

// A new quantity and a new unit give (1 << 4) | (1 << 5) = 48.
uint32_t ChangedColumns(const PositionData& a, const PositionData& b) {
    uint32_t c = 0;
    if (a.keyKind != b.keyKind) c |= PosColumn::KeyKind;
    if (a.typeId != b.typeId) c |= PosColumn::TypeId;
    if (a.partNumber != b.partNumber) c |= PosColumn::PartNumber;
    if (!sameNumber(a.unitPrice, b.unitPrice)) c |= PosColumn::UnitPrice;
    if (!sameNumber(a.quantity, b.quantity)) c |= PosColumn::Quantity;
    if (a.unit != b.unit) c |= PosColumn::Unit;
    if (a.productClass != b.productClass) c |= PosColumn::ProductClass;
    if (a.description != b.description) c |= PosColumn::Description;
    return c;
}

DbPosition::DbPosition(int32_t recordId, PositionData data, bool stored, DbPositionCollection* owner,
                       uint32_t order)
    : recordId_(recordId), cur_(std::move(data)), owner_(owner), order_(order), stored_(stored) {}

// Has to run before the value is set, or the copy would hold the new value as the stored one. A
// later edit keeps the first copy, and a new position takes none because nothing is stored to
// compare it with.
void DbPosition::touch() {
    if (stored_ && !before_) before_ = std::make_unique<PositionData>(cur_);
    if (!listed_ && owner_) owner_->list(this);
}

bool DbPosition::isChanged() const {
    if (isNew()) return true;
    return changedColumns() != 0;
}

uint32_t DbPosition::changedColumns() const {
    // A new position answers 0 because it has no stored row to update; isChanged() therefore asks
    // isNew() first.
    if (isNew() || !before_) return 0;
    return ChangedColumns(cur_, *before_);
}

// Leaves the position on the touched list; settle() and confirmStored() do that part themselves.
void DbPosition::markStored(int32_t recordId) {
    if (recordId != recordId_) restamp();
    recordId_ = recordId;
    stored_ = true;
    before_.reset();
}

void DbPosition::applyEditsOf(const DbPosition& mine) {
    // Untouched there (no copy of the stored values taken): nothing to apply.
    if (!mine.stored_ || !mine.before_) return;
    const PositionData& a = mine.cur_;
    const PositionData& b = *mine.before_;
    // The setters run touch() here as well, so the edits become changes against what this position
    // has stored. With quantity 2 edited to 5 there and 3 stored here, the result is 5 with a copy
    // holding 3.
    if (a.keyKind != b.keyKind) SetKeyKind(a.keyKind);
    if (a.typeId != b.typeId) SetTypeId(a.typeId);
    if (a.partNumber != b.partNumber) SetPartNumber(a.partNumber);
    if (!sameNumber(a.unitPrice, b.unitPrice)) SetUnitPrice(a.unitPrice);
    if (!sameNumber(a.quantity, b.quantity)) SetQuantity(a.quantity);
    if (a.unit != b.unit) SetUnit(a.unit);
    if (a.productClass != b.productClass) SetProductClass(a.productClass);
    if (a.description != b.description) SetDescription(a.description);
}

DbPositionCollection::~DbPositionCollection() { clear(); }

std::shared_ptr<DbPosition> DbPositionCollection::addNewWith(PositionData d) {
    // The key is settled first, since append() indexes the position under the hash of the key it
    // has then.
    d.key = freeKey(d.key);
    auto p = std::make_shared<DbPosition>(nextNewId_--, std::move(d), false, this, nextOrder_++);
    append(p);
    list(p.get());   // new: to be written until it is stored
    return p;
}

void DbPositionCollection::confirmStored(DbPosition& p, int32_t id, const PositionData& written) {
    if (p.recordId_ != id) p.restamp();
    p.recordId_ = id;
    p.stored_ = true;
    // Compares with the values sent, not with before_, which still holds the state before that
    // write.
    if (ChangedColumns(p.cur_, written) == 0) {
        p.before_.reset();
        if (p.listed_) std::erase(touched_, &p);
        p.listed_ = false;
    } else {
        // The written values become the new base: if quantity 4 was written and the clerk has
        // since typed 6, the next UPDATE carries the quantity alone.
        p.before_ = std::make_unique<PositionData>(written);
        if (!p.listed_) list(&p);
    }
}

PositionPtr DbPositionCollection::Add(const QString& key) {
    PositionData d;
    d.key = freeKey(NonNull(key));
    d.keyKind = d.partNumber = d.unit = d.description = QStringLiteral("");
    // Unsaved positions count down from -1 and never reuse an id, so the clerk's pick is unambiguous.
    auto p = std::make_shared<DbPosition>(nextNewId_--, std::move(d), false, this, nextOrder_++);
    append(p);
    list(p.get());   // new: to be written until it is stored
    return p;
}

void DbPositionCollection::replaceWithStored(StoredRows rows) {
    beginLoad();
    items_.reserve(rows.size());
    for (auto& [id, data] : rows) appendStored(id, std::move(data));
    endLoad();
}

void DbPositionCollection::beginLoad() {
    clear();
    // Places left by a load that stopped halfway would point at the wrong rows of this one.
    needKey_.clear();
}

// The first row with a key keeps it; empty and repeated keys wait for endLoad(). Both lists note
// items_.size() before the row is added, which is the place it is about to take. A stored id of -5
// moves the next unsaved id to -6; the lowest int32_t is left out because subtracting 1 would
// overflow.
void DbPositionCollection::appendStored(int32_t id, PositionData&& data) {
    if (data.key.isEmpty() || hasKey(data.key)) needKey_.push_back(items_.size());
    else keys_.insert(static_cast<int>(items_.size()), qHash(data.key));
    // Unsaved ids stay below every stored one, so DeletePosition never meets two of a kind.
    if (id <= nextNewId_ && id > std::numeric_limits<int32_t>::min()) nextNewId_ = id - 1;
    items_.push_back(std::allocate_shared<DbPosition>(PositionPoolAllocator<DbPosition>(), id, std::move(data), true,
                                                      this, nextOrder_++));
}

// Runs after the last row so that a derived key cannot take one stored further down. Rows keyed A,
// A, Pos5, B start the search at Pos5, find it held, and the second A becomes Pos6.
void DbPositionCollection::endLoad() {
    for (size_t i : needKey_) {
        const QString k = freeKey(QString());
        items_[i]->setKey(k);
        // Indexed at once, so the next round sees this key as taken.
        keys_.insert(static_cast<int>(i), qHash(k));
    }
    needKey_ = {};
}

void DbPositionCollection::clear() {
    // One pass: each position is let go while it is in the cache (a list row may keep it longer).
    for (auto& p : items_) {
        // A position that outlives the set must not reach it: with owner_ left in place, its next
        // setter would call list() on a collection that may be gone.
        p->owner_ = nullptr;
        p->listed_ = false;
        p.reset();
    }
    items_.clear();
    keys_.clear();
    touched_.clear();
    nextOrder_ = 0;   // no position of before is left to be ordered against
}

// i must be below the number of positions. touched_ holds bare pointers, so the entry goes before
// items_ lets go of what may be the last owner.
void DbPositionCollection::removeAt(size_t i) {
    DbPosition* p = items_[i].get();
    if (p->listed_) std::erase(touched_, p);
    p->owner_ = nullptr;
    p->listed_ = false;
    keys_.removeRow(static_cast<int>(i));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

std::optional<size_t> DbPositionCollection::indexOf(int32_t recordId) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->RecordId() == recordId) return i;
    return std::nullopt;
}

int DbPositionCollection::rowOf(const DbPosition* p) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == p) return static_cast<int>(i) + 1;
    return 0;
}

// Callers check listed_ first; a second entry would make toWrite() return the position twice.
void DbPositionCollection::list(DbPosition* p) {
    p->listed_ = true;
    touched_.push_back(p);
}

std::vector<DbPosition*> DbPositionCollection::toWrite() const {
    std::vector<DbPosition*> out;
    for (DbPosition* p : touched_)
        if (p->isChanged()) out.push_back(p);
    // touched_ is in order of first change: editing the third row and then the first still writes
    // the first one first.
    std::sort(out.begin(), out.end(), [](const DbPosition* a, const DbPosition* b) { return a->order_ < b->order_; });
    return out;
}

bool DbPositionCollection::anyToWrite() const {
    return std::any_of(touched_.begin(), touched_.end(), [](const DbPosition* p) { return p->isChanged(); });
}

void DbPositionCollection::settle() {
    for (DbPosition* p : touched_) {
        // Keeps the id the position has, so a new one needs its database id before this, or it
        // would count as stored under its temporary negative id.
        p->markStored(p->RecordId());
        p->listed_ = false;
    }
    touched_.clear();
}

void DbPositionCollection::append(const std::shared_ptr<DbPosition>& p) {
    keys_.insert(static_cast<int>(items_.size()), qHash(p->data().key));
    items_.push_back(p);
}

bool DbPositionCollection::hasKey(const QString& key) const {
    // The hash only narrows the search; the texts are compared through items_, as different keys
    // can share a hash.
    return keys_.find(key, qHash(key), [this](int i) -> const QString& {
        return items_[static_cast<size_t>(i)]->data().key;
    }) >= 0;
}

QString DbPositionCollection::freeKey(const QString& wanted) const {
    if (!wanted.isEmpty() && !hasKey(wanted)) return wanted;
    // With three positions, one of them keyed Pos4, the search starts at Pos4 and returns Pos5. It
    // ends because a finite set cannot hold every number.
    for (qint64 n = static_cast<qint64>(items_.size()) + 1;; ++n) {
        QString k = QStringLiteral("Pos%1").arg(n);
        if (!hasKey(k)) return k;
    }
}

}  // namespace app
