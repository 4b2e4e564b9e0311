/*
 * Reads the orders of the company in state_.SelectedCompanyId into a list and hands the chosen one
 * back as state_.SelectedOrderId. The view calls Form_Load before showing, passes each new size to
 * Form_Resize and then reads the bounds, and forwards double-clicks. The choice travels through
 * the shared state, not through a return value.
 */
#include "forms/Form2/Form2Logic.h"
#include "forms/shared/LogicSupport.h"

#include "common/Numbers.h"
#include "common/Value.h"

namespace app {

Form2Logic::Form2Logic(Module1& state, FormServices& services, WindowOps& window)
    : state_(state), services_(services), window_(window), errors_(services.boxes) {
    listView1_.SetColumns({{QStringLiteral("ID"), 700},
                           {QStringLiteral("Auftragsbezeichnung"), 3000},
                           {QStringLiteral("Datum"), 1440, Qt::AlignRight | Qt::AlignVCenter}});
}

// For company 12 the text reads "(MaPrCompanyId =  12)ORDER BY", with two blanks before the
// number.
QString Form2Logic::OrderQuery(int32_t companyId) {
    // The untrimmed number brings its own blank for ids >= 0; no blank before ORDER.
    return QStringLiteral("SELECT TOP 50 MaPrProcessId, SuPrDescription, SuPrPrintDate FROM Q7316_Auftrags_Liste_G_Status ") +
           QStringLiteral("WHERE (MaPrCompanyId = ") + StrOfNumber(companyId) + QStringLiteral(")") +
           QStringLiteral("ORDER BY MaPrProcessId DESC");
}

void Form2Logic::Form_Load() {
    // On for the whole load, and while an error box is open.
    services_.waitCursor.Begin();
    // Begin and End stand outside the guarded block, so the wait cursor is also ended after a load
    // that failed halfway.
    errors_.Guard("Form_Load", [this] {
        ListViewModel::BatchUpdate batch(listView1_);
        std::shared_ptr<DbRecordset> rs =
            Deref(state_.Connection).OpenRecordset(OrderQuery(state_.SelectedCompanyId), 4, 0, 3);
        DbRecordset& cursorRs = Deref(rs);
        while (!cursorRs.IsEOF()) {
            const QString id = StrOfNumberTrimmed(cursorRs.FieldValue(QStringLiteral("MaPrProcessId")).ToNumber());
            // Order 4711 gets the key "ID4711" and the text "4711"; the double-click reads that
            // text back as the id.
            const int row = listView1_.Add(QStringLiteral("ID") + id, id);
            const Value description = cursorRs.FieldValue(QStringLiteral("SuPrDescription"));
            if (!description.IsNull()) listView1_.SetSubItem(row, 1, description.ToText());
            const Value printDate = cursorRs.FieldValue(QStringLiteral("SuPrPrintDate"));
            if (!printDate.IsNull()) listView1_.SetSubItem(row, 2, printDate.ToText());
            cursorRs.MoveNext();
        }
        cursorRs.Close();
    });
    services_.waitCursor.End();
}

void Form2Logic::Form_Resize(float scaleWidth, float scaleHeight) {
    // Errors ignored: under 120 twips inside the move is refused and the list keeps its bounds.
    const double width = double(scaleWidth) - 120;
    const double height = double(scaleHeight) - 120;
    if (!(width >= 0 && height >= 0)) return;  // also NaN
    // Leaves 60 twips on each side: an inner size of 8820 x 5880 gives 8700 x 5760, the same as
    // the initial bounds.
    listBounds_ = TwipsBounds{60, 60, width, height};
}

void Form2Logic::ListView1_DblClick() {
    errors_.Guard("ListView1_DblClick", [this] {
        const int row = listView1_.SelectedRow();
        // Without a selected row the window stays open and the earlier SelectedOrderId is kept.
        if (row < 0) return;
        state_.SelectedOrderId = ToInt32(ValOfText(listView1_.Text(row)));
        window_.Unload();
    });
}

}  // namespace app
