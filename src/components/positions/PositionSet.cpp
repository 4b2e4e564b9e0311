#include "PositionSet.h"

#include <cmath>
#include <limits>

namespace app {
namespace {

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

bool SameValues(const PositionData& a, const PositionData& b) {
    return a.key == b.key && a.keyKind == b.keyKind && a.typeId == b.typeId && a.partNumber == b.partNumber &&
           sameNumber(a.unitPrice, b.unitPrice) && sameNumber(a.quantity, b.quantity) && a.unit == b.unit &&
           a.productClass == b.productClass && a.description == b.description;
}

DbPosition::DbPosition(int32_t recordId, PositionData data, bool stored) : recordId_(recordId), cur_(std::move(data)) {
    if (stored) stored_ = cur_;
}

bool DbPosition::isChanged() const {
    if (isNew()) return true;
    if (!touched_) return false;
    const PositionData& a = cur_;
    const PositionData& b = *stored_;
    return a.keyKind != b.keyKind || a.typeId != b.typeId || a.partNumber != b.partNumber ||
           !sameNumber(a.unitPrice, b.unitPrice) || !sameNumber(a.quantity, b.quantity) || a.unit != b.unit ||
           a.productClass != b.productClass || a.description != b.description;
}

void DbPosition::markStored(int32_t recordId) {
    recordId_ = recordId;
    stored_ = cur_;
    touched_ = false;
}

void DbPosition::applyEditsOf(const DbPosition& mine) {
    if (!mine.stored_) return;
    const PositionData& a = mine.cur_;
    const PositionData& b = *mine.stored_;
    if (a.keyKind != b.keyKind) SetKeyKind(a.keyKind);
    if (a.typeId != b.typeId) SetTypeId(a.typeId);
    if (a.partNumber != b.partNumber) SetPartNumber(a.partNumber);
    if (!sameNumber(a.unitPrice, b.unitPrice)) SetUnitPrice(a.unitPrice);
    if (!sameNumber(a.quantity, b.quantity)) SetQuantity(a.quantity);
    if (a.unit != b.unit) SetUnit(a.unit);
    if (a.productClass != b.productClass) SetProductClass(a.productClass);
    if (a.description != b.description) SetDescription(a.description);
}

void DbPositionCollection::addNewWith(PositionData d) {
    d.key = freeKey(d.key);
    append(std::make_shared<DbPosition>(nextNewId_--, std::move(d), false));
}

PositionPtr DbPositionCollection::Add(const QString& key) {
    PositionData d;
    d.key = freeKey(NonNull(key));
    d.keyKind = d.partNumber = d.unit = d.description = QStringLiteral("");
    // Unsaved positions count down from -1 and never reuse an id, so the clerk's pick is unambiguous.
    auto p = std::make_shared<DbPosition>(nextNewId_--, std::move(d), false);
    append(p);
    return p;
}

void DbPositionCollection::replaceWithStored(StoredRows rows) {
    clear();
    items_.reserve(rows.size());
    std::vector<size_t> needKey;
    for (auto& [id, data] : rows) {
        if (data.key.isEmpty() || keys_.contains(data.key)) needKey.push_back(items_.size());
        else keys_.insert(data.key);
        // Unsaved ids stay below every stored one, so DeletePosition never meets two of a kind.
        if (id <= nextNewId_ && id > std::numeric_limits<int32_t>::min()) nextNewId_ = id - 1;
        items_.push_back(std::make_shared<DbPosition>(id, std::move(data), true));
    }
    for (size_t i : needKey) {
        const QString k = freeKey(QString());
        items_[i]->setKey(k);
        keys_.insert(k);
    }
}

void DbPositionCollection::clear() {
    items_.clear();
    keys_.clear();
}

void DbPositionCollection::removeAt(size_t i) {
    keys_.remove(items_[i]->Key());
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

std::vector<DbPosition*> DbPositionCollection::toWrite() const {
    std::vector<DbPosition*> out;
    for (const auto& p : items_)
        if (p->isChanged()) out.push_back(p.get());
    return out;
}

void DbPositionCollection::append(const std::shared_ptr<DbPosition>& p) {
    keys_.insert(p->Key());
    items_.push_back(p);
}

QString DbPositionCollection::freeKey(const QString& wanted) const {
    if (!wanted.isEmpty() && !keys_.contains(wanted)) return wanted;
    for (qint64 n = static_cast<qint64>(items_.size()) + 1;; ++n) {
        QString k = QStringLiteral("Pos%1").arg(n);
        if (!keys_.contains(k)) return k;
    }
}

}  // namespace app
