#pragma once
// The position editor's behaviour on headless control state; the view only binds widgets to it.
#include "common/Error.h"
#include "components/positions/Positions.h"
#include "forms/Form3/EditHistory.h"
#include "forms/Form3/OrderTotals.h"
#include "forms/shared/ErrorHandler.h"
#include "forms/shared/FormServices.h"
#include "forms/shared/Module1.h"
#include "toolkit/ComboBoxState.h"
#include "toolkit/ListViewModel.h"
#include "toolkit/Services.h"
#include "toolkit/TextBoxState.h"

#include <QString>
#include <functional>

namespace app {

class Form3Logic {
public:
    Form3Logic(Module1& state, FormServices& services, WindowOps& window);
    Form3Logic(const Form3Logic&) = delete;
    Form3Logic& operator=(const Form3Logic&) = delete;

    // Controls
    ListViewModel ListView1;
    TextBoxState Text2;   // Bezeichnung
    TextBoxState Text3;   // Teile-Nr.
    TextBoxState Text4;   // Einheit
    TextBoxState Text5;   // Menge
    TextBoxState Text6;   // Einzelpreis
    ComboBoxState Combo1; // Produktklasse
    ComboBoxState Combo2; // Typ
    // The line under the fields: which listed position they edit, or that they prepare a new one.
    TextBoxState FieldsTarget;
    // The line under that: how many positions, what they come to, whether all is stored.
    TextBoxState Totals;
    // The line that another clerk saved this order meanwhile; empty when not (the view hides it).
    TextBoxState OtherSave;

    // The window's one field: the order's position set, empty until the load step creates it.
    AdditionalPositionsPtr PositionSet;

    // Window events
    void Form_Load();
    // Asked before the window closes by its close box; true cancels the close.
    bool Form_QueryUnload();
    void Form_Unload();
    // The window became the active one: a save of another clerk that no notice told is looked for.
    void Form_Activate();
    // "Jetzt übernehmen" on the line: the stored positions with this clerk's unsaved work on top.
    void OtherSave_Click();

    void RefreshListView();

    void ListView1_ItemClick();
    void Text2_LostFocus();
    void Text3_LostFocus();
    void Text4_LostFocus();
    void Text5_LostFocus();
    void Text6_LostFocus();
    void Combo1_LostFocus();
    void Combo2_LostFocus();
    void Text5_KeyPress(int& keyAscii);
    void Text6_KeyPress(int& keyAscii);

    void Command1_Click();   // Position löschen
    void Command2_Click();   // Hinzufügen
    void Command3_Click();   // Speichern
    void Command4_Click();   // Alles löschen

    // Beyond the four buttons: the editor's keys and the list's context menu.
    void Duplicate_Click();              // a new position with every value of the selected one
    void NewPosition_Click();            // no row selected, the fields emptied, caret in "Teile-Nr."
    void StepSelection_Click(int delta); // the row before (-1) or after (+1), as its click would
    void Undo_Click();
    void Redo_Click();
    bool CanUndo() const { return history_.CanUndo(); }
    bool CanRedo() const { return history_.CanRedo(); }
    // Tab-separated rows with a header line, for a spreadsheet: the selected position or all.
    QString CopyRows(bool all);
    // Rows of such text (with or without the header) as new positions: all of them, or none.
    void PasteRows(const QString& text);
    static const QStringList& CopyHeader();

    // Puts the caret into a box once the current event is done; set by the view.
    std::function<void(TextBoxState& box)> moveCaret;

    // Query texts of the two reference lists (company id as the window writes it).
    static QString ProductClassQuery(int32_t companyId);
    static QString PartTypeQuery();

    static inline const QString kModuleName = QStringLiteral("Form3");
    // The question after another clerk saved first.
    static QString OtherSaveLine(const QString& time) {
        return QStringLiteral("Ein anderer Benutzer hat diesen Auftrag um %1 gespeichert.").arg(time);
    }
    static inline const QString kReapplyTitle = QStringLiteral("Änderungen übernehmen?");
    static inline const QString kFieldsForNew =
        QStringLiteral("Keine Position markiert: Die Felder sind für eine neue Position („Hinzufügen“).");
    static QString FieldsForRow(int row, int32_t recordId) {
        return QStringLiteral("Die Felder ändern die markierte Position: Zeile %1, RecordID %2.").arg(row + 1).arg(recordId);
    }
    // After "Positionen nicht geladen! Fehlertext: …": what the clerk can do.
    static inline const QString kNotLoadedHint =
        QStringLiteral("Solange die Positionen nicht geladen sind, lässt sich keine Position hinzufügen oder "
                       "speichern; „Hinzufügen“ und „Speichern“ versuchen zuerst, sie erneut zu laden. Bleibt der "
                       "Fehler, schließen Sie das Fenster und wenden Sie sich an den Administrator.");
    static inline const QString kReapplyQuestion =
        QStringLiteral("Ein anderer Benutzer hat die Positionen dieses Auftrags inzwischen gespeichert.\r\n"
                       "Sollen die Positionen so geladen werden, wie sie jetzt gespeichert sind, und Ihre noch nicht "
                       "gespeicherten Änderungen darauf angewendet werden?\r\n"
                       "Das Ergebnis wird erst mit \"Speichern\" gespeichert.");

private:
    // After every change of the positions: the totals line follows. row: only that row's numbers
    // changed (a field left), -1: none did; both spare a pass over all positions.
    void showTotals();
    void showTotalsAfterEdit(int row);
    // Sets what a lost focus writes, as one step that can be undone.
    void editSelected(const PositionPtr& p, const std::function<void(Position&)>& set);
    // Appends a new position with these values and its row; the key as "Hinzufügen" makes it.
    PositionPtr addPosition(AdditionalPositions& set, const PositionValues& v);
    // Every list row after an undo or redo, the selected one's values in the fields; select: a
    // position the redo added again, selected then.
    void showAfterHistory(const PositionPtr& select = nullptr);
    // "Teile-Nr." of a new position left with the other boxes empty: the values of the company's
    // last stored position with that part number.
    void fillFromPartNumber();
    void caretTo(TextBoxState& box) {
        if (moveCaret) moveCaret(box);
    }

    MsgResult showBox(MsgIcon icon, MsgButtons buttons, const QString& title, const QString& text);
    void info(const QString& title, const QString& text) { showBox(MsgIcon::Information, MsgButtons::Ok, title, text); }

    AdditionalPositions& loadedSet() const;
    PositionPtr selectedPosition(int& row) const;
    void appendRow(PositionPtr p);
    void appendRow(const PositionCollection::ItemFields& p);
    void fillCombo(ComboBoxState& combo, const QString& sql, const QString& textColumn, const QString& dataColumn);
    void textLostFocus(TextBoxState& box, int cell, void (Position::*setText)(const QString&));
    void numberLostFocus(TextBoxState& box, int cell, void (Position::*setNumber)(double));
    void comboLostFocus(ComboBoxState& combo, void (Position::*setId)(int32_t));
    // The number boxes' key filter and what they take from a paste or a drop.
    void bindNumberBoxes();
    void numberKeyPress(const TextBoxState& box, int& keyAscii);
    static bool convertsPastedNumber(QString& text, QString& hint);
    // The row click's filling of the fields from a position (writes nothing back).
    void fillFields(const Position& p);
    void showFieldsTarget();
    // The positions did not load when the window opened: loads them now; false (and said so) when
    // that fails again, so nothing is added or saved that could never be stored.
    bool ensureLoaded(AdditionalPositions& set);
    void showNotice(AdditionalPositions& set);
    static bool acceptsUntypedNumber(const QString& newText);
    // The steps of "Speichern"; true when the positions were validated and stored.
    bool saveSteps();
    // After a refusal because another clerk saved first: offers to reload and re-apply this
    // clerk's unsaved work, and does it on Yes.
    void offerReapply(AdditionalPositions& set, int32_t code);
    void reapply(AdditionalPositions& set);
    // Before a command and at activation: shows the line when the stored version moved on.
    void checkOtherSave();
    void showOtherSave();
    void deleteSteps(const QString& title, const QString& question, const QString& refused,
                     const std::function<int32_t(AdditionalPositions&)>& remove);

    Module1& state_;
    FormServices& services_;
    WindowOps& window_;
    ErrorHandler errors_;
    bool positionsLoaded_ = false;
    EditHistory history_;
    OrderTotalCache totals_;
};

}  // namespace app
