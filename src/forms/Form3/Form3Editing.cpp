// The editor's own steps beyond the four buttons: duplicate, a new position, the next or previous
// row, undo and redo, and the totals line that follows every change.
#include "forms/Form3/Form3Logic.h"
#include "forms/Form3/OrderTotals.h"

#include "common/Numbers.h"

#include <algorithm>

namespace app {

// Totals up all positions anew and takes every failure into the line's own text, because
// RefreshListView reaches this through showTotalsAfterEdit after its guard has ended.
void Form3Logic::showTotals() {
    try {
        if (!PositionSet) {
            Totals.SetText(QString());
            return;
        }
        Totals.SetText(OrderTotalText(totals_.Compute(PositionSet->Positions()), PositionSet->HasUnsavedChanges()));
    } catch (...) {
        Totals.SetText(QStringLiteral("Summe nicht verfügbar"));
    }
}

void Form3Logic::showTotalsAfterEdit(int row) {
    try {
        if (!PositionSet) return;
        AdditionalPositions& set = *PositionSet;
        bool known = totals_.Holds(set.Positions().Count());
        if (known && row >= 0) {
            // The pointer form of any_cast gives null for a tag of another type instead of
            // throwing, so such a row falls back to the full computation. The row number doubles
            // as the index into the cached amounts, so list rows and positions must stay in the
            // same order.
            const PositionPtr* p = std::any_cast<PositionPtr>(&ListView1.Tag(row));
            known = p && *p &&
                    totals_.Update(set.Positions().Count(), static_cast<size_t>(row), (*p)->Quantity(), (*p)->UnitPrice());
        }
        if (!known) {
            showTotals();
            return;
        }
        // Written even when no number changed: a changed description leaves the sum alone but can
        // turn a stored set into one with unsaved changes.
        Totals.SetText(OrderTotalText(totals_.Total(), set.HasUnsavedChanges()));
    } catch (...) {
        showTotals();
    }
}

// Makes neither a row nor a history entry; the caller does both. The key comes from the count
// before the add, so a set of three positions gets "Pos4".
PositionPtr Form3Logic::addPosition(AdditionalPositions& set, const PositionValues& v) {
    PositionCollection& positions = set.Positions();
    const QString key = QStringLiteral("Pos") + StrOfNumberTrimmed(static_cast<double>(positions.Count()) + 1.0);
    const PositionPtr p = positions.Add(key);
    if (!p) RaiseError(ErrorNo::ObjectMissing);
    try {
        ApplyAll(*p, v);
    } catch (...) {
        // Not half made: it was never stored, so this touches no database.
        try {
            set.DeletePosition(p->RecordId());
        } catch (...) {
        }
        // The inner handler has ended here, so this passes on the failure of ApplyAll, not one
        // from the delete.
        throw;
    }
    return p;
}

void Form3Logic::Duplicate_Click() {
    errors_.Guard("Duplicate_Click", [this] {
        int row = -1;
        const PositionPtr source = selectedPosition(row);
        if (row < 0) return;
        AdditionalPositions& set = loadedSet();
        PositionValues v = PositionValues::Of(*source);
        v.keyKind = QStringLiteral("EigenerKey");   // a position of this editor, as "Hinzufügen" makes it
        const PositionPtr p = addPosition(set, v);
        try {
            appendRow(p);
        } catch (...) {
            try {
                set.DeletePosition(p->RecordId());
            } catch (...) {
            }
            throw;
        }
        // Recorded only once the row exists, so a failed append leaves no undo step for a position
        // that was taken out again.
        history_.Record({EditHistory::Action{EditHistory::Action::Kind::Add, p, {}, PositionValues::Of(*p), p->Key()}});
        ListView1.SetSelected(ListView1.Count() - 1);
        fillFields(*p);
        showFieldsTarget();
        showTotals();
    });
}

void Form3Logic::NewPosition_Click() {
    errors_.Guard("NewPosition_Click", [this] {
        // The selection goes first: with no row selected, leaving one of the emptied fields
        // returns before it writes. Both lists keep their entries, which "Hinzufügen" then reads.
        ListView1.SetSelected(-1);
        for (TextBoxState* box : {&Text3, &Text2, &Text4, &Text5, &Text6}) box->SetText(QString());
        showFieldsTarget();
        caretTo(Text3);
    });
}

void Form3Logic::StepSelection_Click(int delta) {
    bool moved = false;
    errors_.Guard("StepSelection_Click", [&] {
        const int count = ListView1.Count();
        // Without rows, clamp would get the upper bound -1 below its lower bound 0, which is
        // undefined. A delta of 0 without a selection would jump to the last row.
        if (count == 0 || delta == 0) return;
        const int row = ListView1.SelectedRow();
        // With five rows and none selected, +1 gives row 0 and -1 gives row 4. From row 4, +1 is
        // clamped to 4 again and nothing happens.
        const int next = row < 0 ? (delta > 0 ? 0 : count - 1) : std::clamp(row + delta, 0, count - 1);
        if (next == row) return;
        ListView1.SetSelected(next);
        moved = true;
    });
    // Called after the guard has ended, since the click step has its own guard and reports under
    // its own name.
    if (moved) ListView1_ItemClick();
}

void Form3Logic::showAfterHistory(const PositionPtr& select) {
    RefreshListView();   // the selected object stays selected; the fields empty when it went
    errors_.Guard("RefreshListView", [&] {
        if (select) {
            // A position added again is selected, as its duplicate or paste left it to be worked on.
            for (int r = 0; r < ListView1.Count(); ++r) {
                const PositionPtr* p = std::any_cast<PositionPtr>(&ListView1.Tag(r));
                if (p && *p == select) ListView1.SetSelected(r);
            }
            showFieldsTarget();
        }
        int row = -1;
        // The rebuild refills the fields only for a reload's successor. An undone edit keeps the
        // same object, so its changed values are brought into the fields here.
        if (const PositionPtr p = selectedPosition(row)) fillFields(*p);
    });
}

void Form3Logic::Undo_Click() {
    errors_.Guard("Undo_Click", [this] {
        AdditionalPositions& set = loadedSet();
        if (!history_.CanUndo()) return;
        EditHistory::Step step = history_.TakeUndo();
        // Backwards, because later actions build on earlier ones: a quantity edited from 1 to 2
        // and then to 3 returns to 2 and then 1, while forward order would end at 2.
        for (auto a = step.rbegin(); a != step.rend(); ++a) {
            if (a->kind == EditHistory::Action::Kind::Edit) {
                ApplyChanges(*a->position, a->after, a->before);
                continue;
            }
            // An added position that was never stored goes again; no database is touched.
            if (const int32_t code = set.DeletePosition(a->position->RecordId()); code != 0) {
                // The step has already left the history and part of it may be reversed, so neither
                // undo nor redo could continue from a known state.
                history_.Clear();
                info(QStringLiteral("Nicht möglich"), QStringLiteral("Die Position konnte nicht entfernt werden!") +
                                                          QStringLiteral("\r\n\r\n") + set.ErrorText(code));
                showAfterHistory();
                return;
            }
        }
        history_.PushUndone(std::move(step));
        showAfterHistory();
    });
}

void Form3Logic::Redo_Click() {
    errors_.Guard("Redo_Click", [this] {
        AdditionalPositions& set = loadedSet();
        if (!history_.CanRedo()) return;
        EditHistory::Step step = history_.TakeRedo();
        PositionPtr added;
        for (size_t i = 0; i < step.size(); ++i) {
            EditHistory::Action& a = step[i];
            if (a.kind == EditHistory::Action::Kind::Edit) {
                ApplyChanges(*a.position, a.before, a.after);
                continue;
            }
            // Added again as a new object: every later step that names the old one names it.
            const PositionPtr now = addPosition(set, a.after);
            // Fetched before the loop, which overwrites a.position as well; the loop only compares
            // this pointer.
            const Position* old = a.position.get();
            for (EditHistory::Action& b : step)
                if (b.position.get() == old) b.position = now;
            history_.Replace(old, now);
            // When a step adds several positions, the last one ends up selected.
            added = now;
        }
        history_.PushRedone(std::move(step));
        showAfterHistory(added);
    });
}

}  // namespace app
