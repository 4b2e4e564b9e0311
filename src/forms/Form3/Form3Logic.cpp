#include "forms/Form3/Form3Logic.h"
#include "forms/shared/LogicSupport.h"

#include "common/ErrorBoxes.h"
#include "common/Numbers.h"
#include "common/Value.h"

#include <QLocale>

namespace app {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kIrreversible = QStringLiteral("ACHTUNG: Dieser Vorgang kann nicht Rückgängig gemacht werden!!");

constexpr int kBackspace = 8;
constexpr int kPoint = 46;

// The key filter of the number boxes: digits, backspace and "." only, and the box text with the
// character appended must still read as a number in the user's locale.
bool KeyPasses(const QString& boxText, int keyAscii) {
    const bool digit = keyAscii >= '0' && keyAscii <= '9';
    if (!digit && keyAscii != kBackspace && keyAscii != kPoint) return false;
    if (keyAscii == kBackspace) return true;
    return IsNumericText(boxText + QChar(keyAscii), QLocale());
}

}  // namespace

Form3Logic::Form3Logic(Module1& state, FormServices& services, WindowOps& window)
    : state_(state), services_(services), window_(window) {
    ListView1.SetColumns({{QStringLiteral("RecordID"), 1000},
                          {QStringLiteral("Bezeichnung"), 2800},
                          {QStringLiteral("Teilenummer"), 1440},
                          {QStringLiteral("Einheit"), 1440},
                          {QStringLiteral("Menge"), 1440},
                          {QStringLiteral("Einzelpreis"), 1440}});

    Text2.onLostFocus = [this] { Text2_LostFocus(); };
    Text3.onLostFocus = [this] { Text3_LostFocus(); };
    Text4.onLostFocus = [this] { Text4_LostFocus(); };
    Text5.onLostFocus = [this] { Text5_LostFocus(); };
    Text6.onLostFocus = [this] { Text6_LostFocus(); };
    Combo1.onLostFocus = [this] { Combo1_LostFocus(); };
    Combo2.onLostFocus = [this] { Combo2_LostFocus(); };
    Text5.onKeyPress = [this](int& k) { Text5_KeyPress(k); };
    Text6.onKeyPress = [this](int& k) { Text6_KeyPress(k); };
    // A pasted "12,5" would be stored as 12 while the cell shows "12,5": pasted text must pass
    // the same filter as typed text.
    Text5.acceptsUntypedText = [this](const QString& t) { return AcceptsUntypedNumber(Text5, t); };
    Text6.acceptsUntypedText = [this](const QString& t) { return AcceptsUntypedNumber(Text6, t); };
}

// ---------------------------------------------------------------------------------------------
// Error boundary

template <class F>
void Form3Logic::Guarded(const char* procedure, F&& step) noexcept {
    try {
        step();
    } catch (...) {
        ReportError(procedure, ErrorFromCurrentException());
    }
}

void Form3Logic::ReportError(const char* procedure, const Error& e) noexcept {
    try {
        Box(MsgIcon::Critical, MsgButtons::Ok, kErrorBoxTitle,
            DetailedErrorText(kModuleName, QString::fromLatin1(procedure), e));
    } catch (...) {
        // Nothing left to tell the user with; the handler must still end quietly.
    }
}

MsgResult Form3Logic::Box(MsgIcon icon, MsgButtons buttons, const QString& title, const QString& text) {
    if (!services_.boxes) RaiseError(ErrorNo::ObjectMissing);
    return services_.boxes->Show(icon, buttons, title, text);
}

WaitCursorService& Form3Logic::Cursor() {
    static NoWaitCursor none;
    return services_.waitCursor ? *services_.waitCursor : none;
}

AdditionalPositions& Form3Logic::Set() const {
    if (!PositionSet) RaiseError(ErrorNo::ObjectMissing);
    return *PositionSet;
}

// The row of a position, as the rebuild and the add both build it: each value read just before its cell.
void Form3Logic::AppendRow(const PositionPtr& p) {
    QString key = p->Key();
    const int32_t recordId = p->RecordId();
    // The text is StrOfNumberTrimmed(recordId), formatted by the list when it is read.
    const int row = ListView1.AddWithNumberText(std::move(key), recordId);
    ListView1.AddSubItem(row, p->Description());
    ListView1.AddSubItem(row, p->PartNumber());
    ListView1.AddSubItem(row, p->Unit());
    ListView1.AddSubItem(row, p->Quantity());
    ListView1.AddSubItem(row, p->UnitPrice());
    ListView1.SetTag(row, p);
}

PositionPtr Form3Logic::SelectedPosition(int& row) const {
    row = ListView1.SelectedRow();
    if (row < 0) return nullptr;
    const PositionPtr* p = std::any_cast<PositionPtr>(&ListView1.Tag(row));
    if (!p || !*p) RaiseError(ErrorNo::ObjectMissing);   // a row the rebuild left without its position
    return *p;
}

// ---------------------------------------------------------------------------------------------
// Load and unload

QString Form3Logic::ProductClassQuery(int32_t companyId) {
    return QStringLiteral("SELECT PrKlProduktClass,PrKlDescription FROM ProduktKlassen WHERE PrKlCompId = ") +
           StrOfNumber(companyId) +
           QStringLiteral(" AND  (PrKlCalculationKey=-1 or PrKlCalculationKey=-21 or PrKlCalculationKey=-22 "
                          "or PrKlCalculationKey=-23 ") +
           QStringLiteral("or PrKlCalculationKey=- 31 or PrKlCalculationKey=-32 or PrKlCalculationKey=-33 "
                          "or PrKlCalculationKey=-4 or ") +
           QStringLiteral("PrKlCalculationKey=-5 or PrKlCalculationKey=-6) AND (PrKlDisable = 0) ") +
           QStringLiteral("ORDER BY PrKlDescription");
}

QString Form3Logic::PartTypeQuery() {
    return QStringLiteral("SELECT CB_Texte.CBTxText, CB_Items.CBItItemId ") +
           QStringLiteral("FROM CB_Texte INNER JOIN CB_Items ON CB_Texte.CBTxTextID = CB_Items.CBItTextID ") +
           QStringLiteral("WHERE (CB_Items.CBItTabellenName = 'SpareParts') AND "
                          "(CB_Items.CBItFeldName = 'SpPaTypeNumber') ") +
           QStringLiteral("AND (CB_Texte.CBTxLanguageID = 1) ") + QStringLiteral("ORDER BY CB_Texte.CBTxText");
}

void Form3Logic::FillCombo(ComboBoxState& combo, const QString& sql, const QString& textColumn,
                           const QString& dataColumn) {
    // Dropped without Close when a row fails, which releases the query.
    std::shared_ptr<DbRecordset> rs = Deref(state_.Connection).OpenRecordset(sql, 4, 0, 3);
    DbRecordset& cursor = Deref(rs);
    while (!cursor.IsEOF()) {
        combo.AddItem(FieldValue(cursor, textColumn).ToText());
        combo.SetItemData(combo.ListCount() - 1, FieldValue(cursor, dataColumn).ToInt32());
        cursor.MoveNext();
    }
    cursor.Close();
}

void Form3Logic::Form_Load() {
    Guarded("Form_Load", [this] {
        window_.SetCaption(QStringLiteral("Zusätzliche Positionen für Auftrag:") + StrOfNumber(state_.SelectedOrderId));
        int32_t code = 0;
        {
            WaitCursor wait(Cursor());
            Combo1.Clear();
            Combo2.Clear();
            FillCombo(Combo1, ProductClassQuery(state_.SelectedCompanyId), QStringLiteral("PrKlDescription"),
                      QStringLiteral("PrKlProduktClass"));
            FillCombo(Combo2, PartTypeQuery(), QStringLiteral("CBTxText"), QStringLiteral("CBItItemId"));
            if (Combo1.ListCount() > 0) Combo1.SetListIndex(0);
            if (Combo2.ListCount() > 0) Combo2.SetListIndex(0);

            if (!services_.createAdditionalPositions) RaiseError(ErrorNo::ObjectMissing);
            PositionSet = services_.createAdditionalPositions();
            AdditionalPositions& set = Set();
            set.SetApplicationNumber(7316);
            set.SetCompanyId(state_.SelectedCompanyId);
            set.SetOrderId(state_.SelectedOrderId);
            set.SetSetting1(1);
            set.SetSetting2(0);
            set.SetSetting3(2);
            code = set.LoadPositions();
        }
        if (code != 0)
            Info(QStringLiteral("Info"),
                 QStringLiteral("Positionen nicht geladen! Fehlertext: ") + Set().ErrorText(code));
        else
            RefreshListView();
    });
}

bool Form3Logic::Form_QueryUnload() {
    bool unsaved = true;
    try {
        unsaved = PositionSet && PositionSet->HasUnsavedChanges();
    } catch (...) {
        // Unknown state: better to ask than to drop changes silently.
        ReportError("Form_QueryUnload", ErrorFromCurrentException());
    }
    if (!unsaved) return false;

    MsgResult answer = MsgResult::Cancel;
    try {
        answer = Box(MsgIcon::Question, MsgButtons::YesNoCancel, QStringLiteral("Positionen speichern?"),
                     QStringLiteral("Die Positionen wurden geändert und noch nicht gespeichert.") + kCrLf +
                         QStringLiteral("Sollen die Änderungen jetzt gespeichert werden?"));
    } catch (...) {
        ReportError("Form_QueryUnload", ErrorFromCurrentException());
        return true;
    }
    switch (answer) {
    case MsgResult::Yes: return !SaveSteps();
    case MsgResult::No: return false;
    default: return true;
    }
}

void Form3Logic::Form_Unload() {
    try { state_.SelectedOrderId = 0; } catch (...) {}
    try { PositionSet.reset(); } catch (...) {}
}

// ---------------------------------------------------------------------------------------------
// The list and field editing

void Form3Logic::RefreshListView() {
    Guarded("RefreshListView", [this] {
        WaitCursor wait(Cursor());
        // One model reset for the whole rebuild; the rows built before an error stay.
        ListViewModel::BatchUpdate batch(ListView1);
        ListView1.Clear();
        const std::vector<PositionPtr> items = Set().Positions().Items();
        ListView1.Reserve(static_cast<int>(items.size()));
        for (const PositionPtr& p : items) {
            if (!p) RaiseError(ErrorNo::ObjectMissing);
            AppendRow(p);
        }
    });
}

void Form3Logic::ListView1_ItemClick() {
    Guarded("ListView1_ItemClick", [this] {
        int row = -1;
        const PositionPtr p = SelectedPosition(row);
        if (row < 0) return;
        Text2.SetText(p->Description());
        Text3.SetText(p->PartNumber());
        Text4.SetText(p->Unit());
        Text5.SetText(StrOfNumberTrimmed(p->Quantity()));
        Text6.SetText(StrOfNumberTrimmed(p->UnitPrice()));
        const int classes = Combo1.ListCount();
        for (int i = 0; i < classes; ++i) {
            if (Combo1.ItemData(i) == p->ProductClass()) {
                Combo1.SetListIndex(i);
                break;
            }
        }
        const int types = Combo2.ListCount();
        for (int i = 0; i < types; ++i) {
            if (Combo2.ItemData(i) == p->TypeId()) {
                Combo2.SetListIndex(i);
                break;
            }
        }
    });
}

void Form3Logic::TextLostFocus(TextBoxState& box, int cell, void (Position::*setText)(const QString&)) {
    int row = -1;
    const PositionPtr p = SelectedPosition(row);
    if (row < 0) return;
    ((*p).*setText)(box.Text());
    ListView1.SetSubItem(row, cell, box.Text());
}

void Form3Logic::NumberLostFocus(TextBoxState& box, int cell, void (Position::*setNumber)(double)) {
    int row = -1;
    const PositionPtr p = SelectedPosition(row);
    if (row < 0) return;
    ((*p).*setNumber)(ValOfText(box.Text()));
    ListView1.SetSubItem(row, cell, box.Text());
}

void Form3Logic::ComboLostFocus(ComboBoxState& combo, void (Position::*setId)(int32_t)) {
    int row = -1;
    const PositionPtr p = SelectedPosition(row);
    if (row < 0) return;
    ((*p).*setId)(combo.ItemData(combo.ListIndex()));
}

void Form3Logic::Text2_LostFocus() {
    Guarded("Text2_LostFocus", [this] { TextLostFocus(Text2, 1, &Position::SetDescription); });
}
void Form3Logic::Text3_LostFocus() {
    Guarded("Text3_LostFocus", [this] { TextLostFocus(Text3, 2, &Position::SetPartNumber); });
}
void Form3Logic::Text4_LostFocus() {
    Guarded("Text4_LostFocus", [this] { TextLostFocus(Text4, 3, &Position::SetUnit); });
}
void Form3Logic::Text5_LostFocus() {
    Guarded("Text5_LostFocus", [this] { NumberLostFocus(Text5, 4, &Position::SetQuantity); });
}
void Form3Logic::Text6_LostFocus() {
    Guarded("Text6_LostFocus", [this] { NumberLostFocus(Text6, 5, &Position::SetUnitPrice); });
}
void Form3Logic::Combo1_LostFocus() {
    Guarded("Combo1_LostFocus", [this] { ComboLostFocus(Combo1, &Position::SetProductClass); });
}
void Form3Logic::Combo2_LostFocus() {
    Guarded("Combo2_LostFocus", [this] { ComboLostFocus(Combo2, &Position::SetTypeId); });
}

void Form3Logic::NumberKeyPress(const TextBoxState& box, int& keyAscii) {
    // keyAscii stays as it came when the test fails with an error: the character passes.
    if (!KeyPasses(box.Text(), keyAscii)) keyAscii = 0;
}

void Form3Logic::Text5_KeyPress(int& keyAscii) {
    Guarded("Text5_KeyPress", [&] { NumberKeyPress(Text5, keyAscii); });
}
void Form3Logic::Text6_KeyPress(int& keyAscii) {
    Guarded("Text6_KeyPress", [&] { NumberKeyPress(Text6, keyAscii); });
}

bool Form3Logic::AcceptsUntypedNumber(const TextBoxState& box, const QString& newText) const {
    try {
        // The inserted piece is what lies between the common start and end of the old and new text;
        // it is taken as if typed character by character at that place.
        const QString old = box.Text();
        qsizetype prefix = 0;
        while (prefix < old.size() && prefix < newText.size() && old[prefix] == newText[prefix]) ++prefix;
        qsizetype suffix = 0;
        while (suffix < old.size() - prefix && suffix < newText.size() - prefix &&
               old[old.size() - 1 - suffix] == newText[newText.size() - 1 - suffix])
            ++suffix;
        const QString inserted = newText.mid(prefix, newText.size() - prefix - suffix);
        const QString head = newText.left(prefix);
        const QString tail = newText.right(suffix);

        QString current = old;   // until the first character replaces the selection
        for (qsizetype i = 0; i < inserted.size(); ++i) {
            const QChar c = inserted[i];
            if (c.unicode() > 0x7f || !KeyPasses(current, c.unicode())) return false;
            current = head + inserted.left(i + 1) + tail;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

void Form3Logic::Command2_Click() {
    Guarded("Command2_Click", [this] {
        PositionCollection& positions = Set().Positions();
        const QString key = QStringLiteral("Pos") + StrOfNumberTrimmed(static_cast<double>(positions.Count()) + 1.0);
        const PositionPtr p = positions.Add(key);
        if (!p) RaiseError(ErrorNo::ObjectMissing);
        p->SetDescription(Text2.Text());
        p->SetUnit(Text4.Text());
        p->SetUnitPrice(ValOfText(Text6.Text()));
        p->SetQuantity(ValOfText(Text5.Text()));
        p->SetPartNumber(Text3.Text());
        p->SetTypeId(Combo2.ItemData(Combo2.ListIndex()));
        p->SetProductClass(Combo1.ItemData(Combo1.ListIndex()));
        p->SetKeyKind(QStringLiteral("EigenerKey"));

        AppendRow(p);

        Text2.SetText(QString());
        Text3.SetText(QString());
        Text4.SetText(QString());
        Text5.SetText(QString());
        Text6.SetText(QString());
    });
}

bool Form3Logic::SaveSteps() {
    bool stored = false;
    Guarded("Command3_Click", [this, &stored] {
        AdditionalPositions& set = Set();
        int32_t code = 0;
        {
            WaitCursor wait(Cursor());
            code = set.ValidatePositions();
        }
        if (code != 0) {
            Info(QStringLiteral("Info"),
                 QStringLiteral("Positionen können nicht gespeichert werden! Fehlertext: ") + set.ErrorText(code));
            return;
        }
        {
            WaitCursor wait(Cursor());
            code = set.SavePositions();
        }
        if (code != 0) {
            Info(QStringLiteral("Info"),
                 QStringLiteral("Beim Speichern ist folgendes Problem aufgetreten: ") + set.ErrorText(code));
            return;
        }
        stored = true;
        RefreshListView();
    });
    return stored;
}

void Form3Logic::Command3_Click() { SaveSteps(); }

void Form3Logic::Command1_Click() {
    Guarded("Command1_Click", [this] {
        int row = -1;
        const PositionPtr p = SelectedPosition(row);
        if (row < 0) return;
        if (Box(MsgIcon::Question, MsgButtons::YesNo, QStringLiteral("Position löschen?"),
                QStringLiteral("Soll die ausgewählte Position wirklich gelöscht werden?") + kCrLf + kIrreversible) !=
            MsgResult::Yes)
            return;
        AdditionalPositions& set = Set();
        int32_t code = 0;
        {
            WaitCursor wait(Cursor());
            code = set.DeletePosition(p->RecordId());
        }
        if (code != 0) {
            Info(QStringLiteral("Nicht möglich"),
                 QStringLiteral("Die Position konnte nicht gelöscht werden!") + kCrLf + kCrLf + set.ErrorText(code));
            return;
        }
        RefreshListView();
    });
}

void Form3Logic::Command4_Click() {
    Guarded("Command4_Click", [this] {
        if (Box(MsgIcon::Question, MsgButtons::YesNo, QStringLiteral("Alles löschen"),
                QStringLiteral("Sollen wirklich alle Positionen gelöscht werden?") + kCrLf + kIrreversible) !=
            MsgResult::Yes)
            return;
        AdditionalPositions& set = Set();
        int32_t code = 0;
        {
            WaitCursor wait(Cursor());
            code = set.DeleteAllPositions();
        }
        if (code != 0) {
            Info(QStringLiteral("Nicht möglich"),
                 QStringLiteral("Die Positionen konnten nicht gelöscht werden!!") + kCrLf + kCrLf + set.ErrorText(code));
            return;
        }
        RefreshListView();
    });
}

}  // namespace app
