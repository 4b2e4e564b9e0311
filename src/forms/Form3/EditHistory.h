#pragma once
// The editor's undo and redo since the last load or save: field edits and added positions, each
// step held by the very position objects it changed.
#include "components/positions/Positions.h"

#include <QString>
#include <vector>

namespace app {

// What the editor can change of a position.
struct PositionValues {
    QString description, partNumber, unit, keyKind;
    double quantity = 0, unitPrice = 0;
    int32_t typeId = 0, productClass = 0;

    static PositionValues Of(const Position& p);
};

// Bit for bit: an undone edit must give back exactly the number that was there (-0, NaN).
bool SameNumberBits(double a, double b);
// Sets on p each value that differs between from and to, to its value in to; nothing else is set.
void ApplyChanges(Position& p, const PositionValues& from, const PositionValues& to);
// Sets every value of v on p (a position made anew).
void ApplyAll(Position& p, const PositionValues& v);

class EditHistory {
public:
    struct Action {
        enum class Kind { Edit, Add } kind = Kind::Edit;
        PositionPtr position;
        PositionValues before, after;   // Add: after only
        QString key;                    // Add: the key it was added with
    };
    using Step = std::vector<Action>;

    void Clear();
    // A new step; what could be redone is gone.
    void Record(Step step);
    // One edit of p, merged into nothing: its own step.
    void RecordEdit(const PositionPtr& p, const PositionValues& before, const PositionValues& after);

    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    Step TakeUndo();
    Step TakeRedo();
    void PushUndone(Step step) { redo_.push_back(std::move(step)); }
    void PushRedone(Step step) { undo_.push_back(std::move(step)); }
    // A position made anew by a redo stands for the old one in every step.
    void Replace(const Position* old, const PositionPtr& now);
    // After a delete (which is not undone): drops from the undo steps what refers to positions no
    // longer in the set; nothing can be redone after it, as after any new change.
    void KeepOnly(const std::vector<PositionPtr>& alive);

private:
    std::vector<Step> undo_, redo_;
};

}  // namespace app
