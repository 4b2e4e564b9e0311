// The position editor's four commands: "Hinzufügen", "Speichern", "Position löschen", "Alles löschen".
#include "forms/Form3/Form3Logic.h"
#include "forms/shared/LogicSupport.h"

#include "common/Numbers.h"
#include "common/Value.h"

namespace app {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kIrreversible = QStringLiteral("ACHTUNG: Dieser Vorgang kann nicht Rückgängig gemacht werden!!");

}  // namespace

void Form3Logic::Command2_Click() {
    errors_.Guard("Command2_Click", [this] {
        checkOtherSave();
        AdditionalPositions& set = loadedSet();
        // A position added to a set that never loaded could never be stored; the fields keep it.
        if (!ensureLoaded(set)) return;
        PositionCollection& positions = set.Positions();
        // Every value is read before the add, so a value that cannot be read (an empty drop-down
        // list, a number out of range) leaves the collection as it was.
        const QString description = Text2.Text();
        const QString unit = Text4.Text();
        const double unitPrice = ValOfText(Text6.Text());
        const double quantity = ValOfText(Text5.Text());
        const QString partNumber = Text3.Text();
        const int32_t typeId = Combo2.ItemData(Combo2.ListIndex());
        const int32_t productClass = Combo1.ItemData(Combo1.ListIndex());

        const QString key = QStringLiteral("Pos") + StrOfNumberTrimmed(static_cast<double>(positions.Count()) + 1.0);
        const PositionPtr p = positions.Add(key);
        if (!p) RaiseError(ErrorNo::ObjectMissing);
        try {
            p->SetDescription(description);
            p->SetUnit(unit);
            p->SetUnitPrice(unitPrice);
            p->SetQuantity(quantity);
            p->SetPartNumber(partNumber);
            p->SetTypeId(typeId);
            p->SetProductClass(productClass);
            p->SetKeyKind(QStringLiteral("EigenerKey"));
            appendRow(p);
            history_.Record({EditHistory::Action{EditHistory::Action::Kind::Add, p, {}, PositionValues::Of(*p), p->Key()}});
        } catch (...) {
            // Not half made: the new position goes again (it was never stored, so this touches
            // no database); the error is reported as it came.
            try {
                set.DeletePosition(p->RecordId());
            } catch (...) {
            }
            throw;
        }

        Text2.SetText(QString());
        Text3.SetText(QString());
        Text4.SetText(QString());
        Text5.SetText(QString());
        Text6.SetText(QString());
        // The emptied fields prepare the next position: no row is selected that they would edit.
        ListView1.SetSelected(-1);
        showFieldsTarget();
        showTotals();
    });
}

bool Form3Logic::saveSteps() {
    bool stored = false;
    errors_.Guard("Command3_Click", [this, &stored] {
        checkOtherSave();
        AdditionalPositions& set = loadedSet();
        if (!ensureLoaded(set)) return;
        int32_t code = 0;
        {
            WaitCursor wait(services_.waitCursor);
            code = set.ValidatePositions();
        }
        if (code != 0) {
            info(QStringLiteral("Info"),
                 QStringLiteral("Positionen können nicht gespeichert werden! Fehlertext: ") + set.ErrorText(code));
            return;
        }
        {
            WaitCursor wait(services_.waitCursor);
            code = set.SavePositions();
        }
        showNotice(set);
        if (code != 0) {
            info(QStringLiteral("Info"),
                 QStringLiteral("Beim Speichern ist folgendes Problem aufgetreten: ") + set.ErrorText(code));
            offerReapply(set, code);
            return;
        }
        stored = true;
        history_.Clear();   // the history starts anew with what is stored
        OtherSave.SetText(QString());   // stored on top of the version that is now the newest
        RefreshListView();
    });
    return stored;
}

void Form3Logic::Command3_Click() { saveSteps(); }

void Form3Logic::offerReapply(AdditionalPositions& set, int32_t code) {
    if (!set.IsChangedByOther(code)) return;
    if (showBox(MsgIcon::Question, MsgButtons::YesNo, kReapplyTitle, kReapplyQuestion) != MsgResult::Yes) return;
    reapply(set);
}

void Form3Logic::reapply(AdditionalPositions& set) {
    int32_t reloaded = 0;
    {
        WaitCursor wait(services_.waitCursor);
        reloaded = set.ReloadAndReapply();
    }
    showNotice(set);
    if (reloaded != 0) {
        info(QStringLiteral("Info"), QStringLiteral("Positionen nicht geladen! Fehlertext: ") + set.ErrorText(reloaded));
        return;
    }
    history_.Clear();   // the positions are new objects now
    OtherSave.SetText(QString());
    RefreshListView();
}

void Form3Logic::Command1_Click() {
    errors_.Guard("Command1_Click", [this] {
        checkOtherSave();
        int row = -1;
        const PositionPtr p = selectedPosition(row);
        if (row < 0) return;
        deleteSteps(QStringLiteral("Position löschen?"),
                    QStringLiteral("Soll die ausgewählte Position wirklich gelöscht werden?"),
                    QStringLiteral("Die Position konnte nicht gelöscht werden!"),
                    [&](AdditionalPositions& set) { return set.DeletePosition(p->RecordId()); });
    });
}

void Form3Logic::Command4_Click() {
    errors_.Guard("Command4_Click", [this] {
        checkOtherSave();
        deleteSteps(QStringLiteral("Alles löschen"),
                    QStringLiteral("Sollen wirklich alle Positionen gelöscht werden?"),
                    QStringLiteral("Die Positionen konnten nicht gelöscht werden!!"),
                    [](AdditionalPositions& set) { return set.DeleteAllPositions(); });
    });
}

// The steps both deletes share: ask, delete under the wait cursor, report a refusal or rebuild.
void Form3Logic::deleteSteps(const QString& title, const QString& question, const QString& refused,
                             const std::function<int32_t(AdditionalPositions&)>& remove) {
    if (showBox(MsgIcon::Question, MsgButtons::YesNo, title, question + kCrLf + kIrreversible) != MsgResult::Yes)
        return;
    AdditionalPositions& set = loadedSet();
    int32_t code = 0;
    {
        WaitCursor wait(services_.waitCursor);
        code = remove(set);
    }
    showNotice(set);
    if (code != 0) {
        info(QStringLiteral("Nicht möglich"), refused + kCrLf + kCrLf + set.ErrorText(code));
        offerReapply(set, code);
        return;
    }
    history_.KeepOnly(set.Positions().Items());   // a delete is not undone
    OtherSave.SetText(QString());
    RefreshListView();
}

}  // namespace app
