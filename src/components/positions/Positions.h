#pragma once
// What the position editor requires of the order position component.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app {

// One additional position of an order. Shared: the editor's list rows hold the same object.
class Position {
public:
    virtual ~Position() = default;
    virtual QString Key() const = 0;
    virtual void SetKeyKind(const QString& kind) = 0;   // the editor sets "EigenerKey"
    virtual QString KeyKind() const = 0;
    virtual int32_t TypeId() const = 0;
    virtual void SetTypeId(int32_t v) = 0;
    virtual int32_t RecordId() const = 0;               // unique in the set, also before storing
    virtual QString PartNumber() const = 0;
    virtual void SetPartNumber(const QString& v) = 0;
    virtual double UnitPrice() const = 0;
    virtual void SetUnitPrice(double v) = 0;
    virtual double Quantity() const = 0;
    virtual void SetQuantity(double v) = 0;
    virtual QString Unit() const = 0;
    virtual void SetUnit(const QString& v) = 0;
    virtual int32_t ProductClass() const = 0;
    virtual void SetProductClass(int32_t v) = 0;
    virtual QString Description() const = 0;
    virtual void SetDescription(const QString& v) = 0;
    // True once the position is stored in the database (loaded, or written by a save).
    virtual bool IsStored() const { return RecordId() > 0; }
};
using PositionPtr = std::shared_ptr<Position>;

class PositionCollection {
public:
    virtual ~PositionCollection() = default;
    // Adds a new position at the end; a key already held gives the new one a free key (read Key back).
    virtual PositionPtr Add(const QString& key) = 0;
    virtual int32_t Count() const = 0;
    // Enumeration in display order.
    virtual std::vector<PositionPtr> Items() const = 0;
    // The same enumeration without a copy of the whole list; f must not change the collection.
    virtual void ForEachItem(const std::function<void(PositionPtr)>& f) const {
        for (PositionPtr& p : Items()) f(std::move(p));
    }

    // What a list row shows of a position, valid for one call of f: a collection that holds the
    // values can hand out its own texts, so reading them touches no reference count.
    struct ItemFields {
        const Position* position;   // null for a missing item (then the rest is empty)
        const QString& key;
        const QString& description;
        const QString& partNumber;
        const QString& unit;
        double quantity;
        double unitPrice;
        int32_t recordId;
        PositionPtr (*share)(const void* item);   // the position as a shared pointer, made when asked
        const void* item;
        // Changes whenever a shown value of this position may have changed, so a list may keep a
        // row built from the same position at the same stamp; 0: unknown (such a row is built).
        uint64_t stamp = 0;
        PositionPtr Shared() const { return share(item); }
    };
    // The enumeration of ForEachItem with each position's fields; f must not change the collection.
    virtual void ForEachItemFields(const std::function<void(const ItemFields&)>& f) const {
        ForEachItem([&](PositionPtr p) {
            auto share = [](const void* item) { return *static_cast<const PositionPtr*>(item); };
            if (!p) {
                const QString none;
                f(ItemFields{nullptr, none, none, none, none, 0, 0, 0, share, &p, 0});
                return;
            }
            const QString key = p->Key(), description = p->Description(), partNumber = p->PartNumber(),
                          unit = p->Unit();
            f(ItemFields{p.get(), key, description, partNumber, unit, p->Quantity(), p->UnitPrice(), p->RecordId(),
                         share, &p, 0});
        });
    }
};

// What a stored position says about its part: the values a new position with the same part
// number starts from.
struct RecentPartValues {
    QString description;
    QString unit;
    double unitPrice = 0;
    int32_t typeId = 0;
    int32_t productClass = 0;
};

// The additional-position set of one order.
class AdditionalPositions {
public:
    virtual ~AdditionalPositions() = default;
    virtual void SetSetting1(int32_t v) = 0;
    virtual void SetSetting2(int32_t v) = 0;
    virtual int32_t ValidatePositions() = 0;
    virtual int32_t DeleteAllPositions() = 0;
    virtual int32_t DeletePosition(int32_t recordId) = 0;
    virtual QString ErrorText(int32_t code) = 0;
    virtual PositionCollection& Positions() = 0;
    virtual int32_t LoadPositions() = 0;
    virtual void SetOrderId(int32_t v) = 0;
    virtual void SetSetting3(int32_t v) = 0;
    virtual void SetApplicationNumber(int32_t v) = 0;
    virtual void SetCompanyId(int32_t v) = 0;
    virtual int32_t SavePositions() = 0;
    // True when added, changed or (unsaved) removed positions are not stored yet.
    virtual bool HasUnsavedChanges() const = 0;

    // Keeping a clerk's work after another clerk saved first:
    // true when a refusal code means that the stored positions changed since they were loaded.
    virtual bool IsChangedByOther(int32_t code) const {
        (void)code;
        return false;
    }
    // Loads the positions as they are stored now and applies this set's unsaved work on top: new
    // positions are added again, edited fields are set again field by field, and a position edited
    // here but deleted by the other clerk comes back as a new one. Nothing is written. A code other
    // than 0 leaves the set exactly as it was.
    virtual int32_t ReloadAndReapply() { return LoadPositions(); }
    // The position that the last reload made from p (the same stored record, or this set's own new
    // position added again); none when p is still in the set or nothing stands for it.
    virtual PositionPtr SuccessorOf(const PositionPtr& p) const {
        (void)p;
        return nullptr;
    }
    // What the clerk must be told beside the last member's result (an earlier save whose answer
    // was lost did go through); empty when nothing. Reading it clears it.
    virtual QString TakeNotice() { return QString(); }
    // The company's most recently stored position with exactly this part number, of any order;
    // none when there is none. Reads only; the set stays as it is.
    virtual std::optional<RecentPartValues> RecentByPartNumber(const QString& partNumber) {
        (void)partNumber;
        return std::nullopt;
    }

    // Another clerk saved the loaded order: seen is called (from the event loop) when the database
    // tells so, which PostgreSQL does at once; where it cannot (SQLite, a pooler without sessions)
    // OtherSaveStored asks it. The set's own saves never count.
    virtual void WatchOtherSaves(std::function<void()> seen) { (void)seen; }
    // True when the stored version is not the one this set loaded or wrote; from the notices where
    // they come (no round trip), else read from the database. Changes nothing of the set.
    virtual bool OtherSaveStored() { return false; }
};
using AdditionalPositionsPtr = std::shared_ptr<AdditionalPositions>;

}  // namespace app
