#include "forms/Form3/Form3Logic.h"
#include "forms/shared/LogicSupport.h"

#include "common/Numbers.h"
#include "common/Value.h"

namespace app {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Numbers read like numbers: right-aligned, the digits of one place under each other.
constexpr Qt::Alignment kNumberAlignment = Qt::AlignRight | Qt::AlignVCenter;

}  // namespace

Form3Logic::Form3Logic(Module1& state, FormServices& services, WindowOps& window)
    : state_(state), services_(services), window_(window), errors_(services.boxes, kModuleName) {
    ListView1.SetColumns({{QStringLiteral("RecordID"), 1000},
                          {QStringLiteral("Bezeichnung"), 2800},
                          {QStringLiteral("Teilenummer"), 1440},
                          {QStringLiteral("Einheit"), 1440},
                          {QStringLiteral("Menge"), 1440, kNumberAlignment},
                          {QStringLiteral("Einzelpreis"), 1440, kNumberAlignment}});

    ListView1.onItemClick = [this] { ListView1_ItemClick(); };
    Text2.onLostFocus = [this] { Text2_LostFocus(); };
    Text3.onLostFocus = [this] { Text3_LostFocus(); };
    Text4.onLostFocus = [this] { Text4_LostFocus(); };
    Text5.onLostFocus = [this] { Text5_LostFocus(); };
    Text6.onLostFocus = [this] { Text6_LostFocus(); };
    Combo1.onLostFocus = [this] { Combo1_LostFocus(); };
    Combo2.onLostFocus = [this] { Combo2_LostFocus(); };
    bindNumberBoxes();
}

// ---------------------------------------------------------------------------------------------
// Helpers

// A box that may raise; inside a guarded step its failure goes to the error box.
MsgResult Form3Logic::showBox(MsgIcon icon, MsgButtons buttons, const QString& title, const QString& text) {
    return services_.boxes.Show(icon, buttons, title, text);
}

AdditionalPositions& Form3Logic::loadedSet() const {
    if (!PositionSet) RaiseError(ErrorNo::ObjectMissing);
    return *PositionSet;
}

// The row of a position as the add builds it: each value read just before its cell.
void Form3Logic::appendRow(PositionPtr p) {
    QString key = p->Key();
    const int32_t recordId = p->RecordId();
    // The text is StrOfNumberTrimmed(recordId), formatted by the list when it is read.
    const int row = ListView1.AddWithNumberText(std::move(key), recordId);
    ListView1.AddSubItem(row, p->Description());
    ListView1.AddSubItem(row, p->PartNumber());
    ListView1.AddSubItem(row, p->Unit());
    ListView1.AddSubItem(row, p->Quantity());
    ListView1.AddSubItem(row, p->UnitPrice());
    ListView1.SetTag(row, std::move(p));
}

// The same row from the position's fields read in place: a rebuild of the same positions keeps
// each cell's text and the row's tag as they are, and a row of a position whose stamp is the one
// it was built at is taken as it is.
void Form3Logic::appendRow(const PositionCollection::ItemFields& p) {
    if (ListView1.AddUnchanged(p.position, p.stamp) >= 0) return;
    const int row = ListView1.AddWithNumberText(p.key, p.recordId,
                                                {{&p.description, 0}, {&p.partNumber, 0}, {&p.unit, 0},
                                                 {nullptr, p.quantity}, {nullptr, p.unitPrice}});
    if (!ListView1.KeepTag(row, p.position)) ListView1.SetTag(row, p.Shared());
    ListView1.SetStamp(row, p.stamp);
}

PositionPtr Form3Logic::selectedPosition(int& row) const {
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

void Form3Logic::fillCombo(ComboBoxState& combo, const QString& sql, const QString& textColumn,
                           const QString& dataColumn) {
    // Dropped without Close when a row fails, which releases the query.
    std::shared_ptr<DbRecordset> rs = Deref(state_.Connection).OpenRecordset(sql, 4, 0, 3);
    DbRecordset& cursor = Deref(rs);
    while (!cursor.IsEOF()) {
        combo.AddItem(cursor.FieldValue(textColumn).ToText());
        combo.SetItemData(combo.ListCount() - 1, cursor.FieldValue(dataColumn).ToInt32());
        cursor.MoveNext();
    }
    cursor.Close();
}

void Form3Logic::Form_Load() {
    errors_.Guard("Form_Load", [this] {
        window_.SetCaption(QStringLiteral("Zusätzliche Positionen für Auftrag:") + StrOfNumber(state_.SelectedOrderId));
        int32_t code = 0;
        {
            WaitCursor wait(services_.waitCursor);
            Combo1.Clear();
            Combo2.Clear();
            fillCombo(Combo1, ProductClassQuery(state_.SelectedCompanyId), QStringLiteral("PrKlDescription"),
                      QStringLiteral("PrKlProduktClass"));
            fillCombo(Combo2, PartTypeQuery(), QStringLiteral("CBTxText"), QStringLiteral("CBItItemId"));
            if (Combo1.ListCount() > 0) Combo1.SetListIndex(0);
            if (Combo2.ListCount() > 0) Combo2.SetListIndex(0);

            if (!services_.createAdditionalPositions) RaiseError(ErrorNo::ObjectMissing);
            PositionSet = services_.createAdditionalPositions();
            AdditionalPositions& set = loadedSet();
            set.SetApplicationNumber(7316);
            set.SetCompanyId(state_.SelectedCompanyId);
            set.SetOrderId(state_.SelectedOrderId);
            set.SetSetting1(1);
            set.SetSetting2(0);
            set.SetSetting3(2);
            code = set.LoadPositions();
            set.WatchOtherSaves([this] { showOtherSave(); });
        }
        if (code != 0) {
            info(QStringLiteral("Info"), QStringLiteral("Positionen nicht geladen! Fehlertext: ") +
                                             loadedSet().ErrorText(code) + kCrLf + kCrLf + kNotLoadedHint);
        } else {
            positionsLoaded_ = true;
            RefreshListView();
        }
    });
    try {
        showFieldsTarget();
        showTotals();
    } catch (...) {
    }
}

bool Form3Logic::ensureLoaded(AdditionalPositions& set) {
    if (positionsLoaded_) return true;
    int32_t code = 0;
    {
        WaitCursor wait(services_.waitCursor);
        code = set.LoadPositions();
    }
    if (code != 0) {
        info(QStringLiteral("Info"), QStringLiteral("Positionen nicht geladen! Fehlertext: ") + set.ErrorText(code) +
                                         kCrLf + kCrLf + kNotLoadedHint);
        return false;
    }
    positionsLoaded_ = true;
    history_.Clear();
    RefreshListView();
    return true;
}

void Form3Logic::showNotice(AdditionalPositions& set) {
    const QString notice = set.TakeNotice();
    if (!notice.isEmpty()) info(QStringLiteral("Info"), notice);
}

void Form3Logic::showFieldsTarget() {
    const int row = ListView1.SelectedRow();
    const PositionPtr* p = row >= 0 ? std::any_cast<PositionPtr>(&ListView1.Tag(row)) : nullptr;
    FieldsTarget.SetText(p && *p ? FieldsForRow(row, (*p)->RecordId()) : kFieldsForNew);
}

bool Form3Logic::Form_QueryUnload() {
    bool unsaved = true;
    try {
        unsaved = PositionSet && PositionSet->HasUnsavedChanges();
    } catch (...) {
        // Unknown state: better to ask than to drop changes silently.
        errors_.Report("Form_QueryUnload", ErrorFromCurrentException());
    }
    if (!unsaved) return false;

    MsgResult answer = MsgResult::Cancel;
    try {
        answer = showBox(MsgIcon::Question, MsgButtons::YesNoCancel, QStringLiteral("Positionen speichern?"),
                     QStringLiteral("Die Positionen wurden geändert und noch nicht gespeichert.") + kCrLf +
                         QStringLiteral("Sollen die Änderungen jetzt gespeichert werden?"));
    } catch (...) {
        errors_.Report("Form_QueryUnload", ErrorFromCurrentException());
        return true;
    }
    switch (answer) {
    case MsgResult::Yes: return !saveSteps();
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
    errors_.Guard("RefreshListView", [this] {
        WaitCursor wait(services_.waitCursor);
        bool hadSelection = false;
        PositionPtr refill;   // selected again as the object a reload made: its values may differ
        {
            // One model reset for the whole rebuild; the rows built before an error stay.
            ListViewModel::BatchUpdate batch(ListView1);
            // The fields show the selected row's position. After the rebuild only that very object is
            // selected again, or the one a reload made from it; never a row found by key or values,
            // which may be another clerk's.
            PositionPtr selected;
            if (const int row = ListView1.SelectedRow(); row >= 0) {
                hadSelection = true;
                if (const PositionPtr* p = std::any_cast<PositionPtr>(&ListView1.Tag(row))) selected = *p;
            }
            AdditionalPositions& set = loadedSet();
            const PositionPtr successor = selected ? set.SuccessorOf(selected) : nullptr;
            ListView1.Clear();
            const PositionCollection& positions = set.Positions();
            ListView1.Reserve(static_cast<int>(positions.Count()));
            int same = -1, next = -1;
            OrderTotalCache::Pass totals(totals_);   // the totals line from the same pass
            positions.ForEachItemFields([&](const PositionCollection::ItemFields& p) {
                if (!p.position) RaiseError(ErrorNo::ObjectMissing);
                totals.Add(p.quantity, p.unitPrice);
                if (selected && p.position == selected.get()) same = ListView1.Count();
                else if (successor && p.position == successor.get()) next = ListView1.Count();
                appendRow(p);
            });
            totals.Finish(positions.Count());
            if (same >= 0) {
                ListView1.SetSelected(same);
            } else if (next >= 0) {
                ListView1.SetSelected(next);
                refill = successor;
            }
        }
        if (refill) {
            fillFields(*refill);
        } else if (hadSelection && ListView1.SelectedRow() < 0) {
            // Nothing stands for the row the fields showed: they are emptied, so leaving one writes
            // into nothing.
            for (TextBoxState* box : {&Text2, &Text3, &Text4, &Text5, &Text6}) box->SetText(QString());
        }
        showFieldsTarget();
    });
    showTotalsAfterEdit(-1);   // computed by the rebuild's pass unless it stopped early
}

void Form3Logic::fillFields(const Position& p) {
    Text2.SetText(p.Description());
    Text3.SetText(p.PartNumber());
    Text4.SetText(p.Unit());
    Text5.SetText(StrOfNumberTrimmed(p.Quantity()));
    Text6.SetText(StrOfNumberTrimmed(p.UnitPrice()));
    const int classes = Combo1.ListCount();
    for (int i = 0; i < classes; ++i) {
        if (Combo1.ItemData(i) == p.ProductClass()) {
            Combo1.SetListIndex(i);
            break;
        }
    }
    const int types = Combo2.ListCount();
    for (int i = 0; i < types; ++i) {
        if (Combo2.ItemData(i) == p.TypeId()) {
            Combo2.SetListIndex(i);
            break;
        }
    }
    // A list whose entry stays from before (no entry matches) now counts as this row's as shown:
    // leaving it unchanged writes nothing.
    Combo1.MarkSynced();
    Combo2.MarkSynced();
}

void Form3Logic::ListView1_ItemClick() {
    errors_.Guard("ListView1_ItemClick", [this] {
        showFieldsTarget();
        int row = -1;
        const PositionPtr p = selectedPosition(row);
        if (row < 0) return;
        fillFields(*p);
    });
}

}  // namespace app
