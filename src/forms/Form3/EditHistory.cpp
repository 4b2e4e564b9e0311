/*
 * Keeps undo and redo as two stacks of steps, the newest at the back. Code that undoes takes a
 * step with TakeUndo, applies it to the positions and gives it back with PushUndone, or it cannot
 * be redone; redo runs the other way with TakeRedo and PushRedone. The history itself never sets a
 * value on a position.
 */
#include "forms/Form3/EditHistory.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace app {

PositionValues PositionValues::Of(const Position& p) {
    PositionValues v;
    v.description = p.Description();
    v.partNumber = p.PartNumber();
    v.unit = p.Unit();
    v.keyKind = p.KeyKind();
    v.quantity = p.Quantity();
    v.unitPrice = p.UnitPrice();
    v.typeId = p.TypeId();
    v.productClass = p.ProductClass();
    return v;
}

bool SameNumberBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Swapping the two snapshots reverses an edit. If only the quantity went from 2 to 5, SetQuantity
// is the one setter called, in either direction.
void ApplyChanges(Position& p, const PositionValues& from, const PositionValues& to) {
    if (from.description != to.description) p.SetDescription(to.description);
    if (from.partNumber != to.partNumber) p.SetPartNumber(to.partNumber);
    if (from.unit != to.unit) p.SetUnit(to.unit);
    if (from.keyKind != to.keyKind) p.SetKeyKind(to.keyKind);
    if (!SameNumberBits(from.quantity, to.quantity)) p.SetQuantity(to.quantity);
    if (!SameNumberBits(from.unitPrice, to.unitPrice)) p.SetUnitPrice(to.unitPrice);
    if (from.typeId != to.typeId) p.SetTypeId(to.typeId);
    if (from.productClass != to.productClass) p.SetProductClass(to.productClass);
}

void ApplyAll(Position& p, const PositionValues& v) {
    p.SetDescription(v.description);
    p.SetUnit(v.unit);
    p.SetUnitPrice(v.unitPrice);
    p.SetQuantity(v.quantity);
    p.SetPartNumber(v.partNumber);
    p.SetTypeId(v.typeId);
    p.SetProductClass(v.productClass);
    p.SetKeyKind(v.keyKind);
}

void EditHistory::Clear() {
    undo_.clear();
    redo_.clear();
}

void EditHistory::Record(Step step) {
    // A command that changed nothing leaves the redo stack as it was.
    if (step.empty()) return;
    undo_.push_back(std::move(step));
    redo_.clear();
}

void EditHistory::RecordEdit(const PositionPtr& p, const PositionValues& before, const PositionValues& after) {
    Record({Action{Action::Kind::Edit, p, before, after, QString()}});
}

// Call only when CanUndo is true: back on an empty vector is undefined.
EditHistory::Step EditHistory::TakeUndo() {
    Step s = std::move(undo_.back());
    undo_.pop_back();
    return s;
}

// Needs CanRedo to be true, for the same reason.
EditHistory::Step EditHistory::TakeRedo() {
    Step s = std::move(redo_.back());
    redo_.pop_back();
    return s;
}

void EditHistory::Replace(const Position* old, const PositionPtr& now) {
    // Both stacks are searched, as steps on either side can hold the same object; one left out
    // would go on changing the old position.
    for (auto* stack : {&undo_, &redo_})
        for (Step& s : *stack)
            for (Action& a : s)
                if (a.position.get() == old) a.position = now;
}

void EditHistory::KeepOnly(const std::vector<PositionPtr>& alive) {
    std::unordered_set<const Position*> in;
    for (const PositionPtr& p : alive) in.insert(p.get());
    for (Step& s : undo_) std::erase_if(s, [&](const Action& a) { return !in.count(a.position.get()); });
    // Steps emptied above must go too, or an undo would take one and change nothing. A step of
    // three added positions, one since deleted, stays with two.
    std::erase_if(undo_, [](const Step& s) { return s.empty(); });
    redo_.clear();
}

}  // namespace app
