/*
 * Builds the position editor's dialog and runs its life from construction to unload. Form3Dialog
 * creates the controls, binds them to the states in Form3Logic and passes clicks, activation and
 * the close question on to that logic, whose texts come back through the bindings and
 * textChangedByModel. Form3Window owns the logic and makes the dialog on top of it, so the logic
 * must exist first and go last. Once Unload() has run, ShowModal() does nothing and a second
 * Unload() returns at once.
 */
#include "forms/Form3/Form3View.h"

#include "forms/Form3/Form3Actions.h"
#include "forms/Form3/Form3OtherSaveBar.h"
#include "forms/Form3/Form3Window.h"
#include "forms/Form3/OrderTotals.h"
#include "forms/shared/FormDialog.h"
#include "toolkit/QtBindings.h"
#include "toolkit/Twips.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <algorithm>
#include <limits>

namespace app {

namespace {

constexpr int kLabelGap = 3;   // pixels between a label's text and its field

}  // namespace

class Form3Dialog : public FormDialog {
public:
    Form3Dialog(Form3Logic& logic, QWidget* owner) : FormDialog(owner, Qt::WindowFlags()), logic_(logic) {
        // CustomizeWindowHint drops the default title bar hints, so only those listed here apply:
        // a title, the system menu and a close button, but no minimize or maximize.
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
        // Places and sizes are in twips, 1440 to the inch. At 96 dpi a pixel is 15 twips, so 11250
        // x 5985 comes to 750 x 399 pixels.
        setFixedSize(TwipsSize(11250, 5985, this));

        list_ = new QTreeView(this);
        list_->setObjectName(QStringLiteral("ListView1"));
        list_->setAccessibleName(QStringLiteral("Positionen"));
        place(list_, 60, 60, 11115, 3075);
        BindListView(list_, &logic_.ListView1);

        text3_ = textBox("Text3", "Teile-Nr.:", &logic_.Text3, 1680, 3420, 2775);
        combo2_ = comboBox("Combo2", "Typ:", &logic_.Combo2, 5700, 3420, 2355);
        text2_ = textBox("Text2", "Bezeichnung:", &logic_.Text2, 1680, 3720, 6375);
        text4_ = textBox("Text4", "Einheit:", &logic_.Text4, 1680, 4020, 1935);
        text5_ = textBox("Text5", "Menge:", &logic_.Text5, 4560, 4020, 1095);
        text6_ = textBox("Text6", "Einzelpreis:", &logic_.Text6, 6960, 4020, 1095);
        combo1_ = comboBox("Combo1", "Produktklasse:", &logic_.Combo1, 1680, 4320, 2775);

        QPushButton* command2 = button("Command2", "Hinzufügen", 8760, 3420, [this] { logic_.Command2_Click(); });
        QPushButton* command3 = button("Command3", "Speichern", 8760, 3840, [this] { logic_.Command3_Click(); });
        QPushButton* command1 = button("Command1", "Position löschen", 8760, 4260, [this] { logic_.Command1_Click(); });
        QPushButton* command4 = button("Command4", "Alles löschen", 8760, 4680, [this] { logic_.Command4_Click(); });

        // The labels come after all fields are placed, because label() works out its position from
        // the field's geometry.
        label("Label3_0", "Teile-Nr.:", 120, text3_);
        label("Label3_1", "Typ:", 4680, combo2_);
        label("Label4", "Bezeichnung:", 120, text2_);
        label("Label3_3", "Einheit:", 120, text4_);
        label("Label3_4", "Menge:", 3840, text5_);
        label("Label3_5", "Einzelpreis:", 5940, text6_);
        label("Label3_2", "Produktklasse:", 120, combo1_);

        // Which position the fields edit, or that they prepare a new one: a line under them.
        auto* target = new QLabel(logic_.FieldsTarget.Text(), this);
        target->setObjectName(QStringLiteral("FieldsTarget"));
        target->setFocusPolicy(Qt::NoFocus);
        target->setAccessibleName(QStringLiteral("Bearbeitete Position"));
        target->setWordWrap(true);
        // Ends at 120 + 8520 = 8640, left of the buttons at 8760, and at 4740 + 480 = 5220, above
        // the totals at 5280.
        place(target, 120, 4740, 8520, 480);
        target->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // With the label as context object the connection ends when the label is deleted, so the
        // captured pointer is not used after that.
        connect(&logic_.FieldsTarget, &TextBoxState::textChangedByModel, target, [target](const QString& t) {
            target->setText(t);
            target->setAccessibleDescription(t);
        });

        // What the positions come to: a line of its own, so other notices fit beside it.
        auto* totals = new QLabel(logic_.Totals.Text(), this);
        totals->setObjectName(QStringLiteral("Totals"));
        totals->setFocusPolicy(Qt::NoFocus);
        totals->setAccessibleName(QStringLiteral("Summe der Positionen"));
        totals->setToolTip(kOrderTotalRule);
        place(totals, 120, 5280, 8520, 255);
        connect(&logic_.Totals, &TextBoxState::textChangedByModel, totals, [totals](const QString& t) {
            totals->setText(t);
            totals->setAccessibleDescription(t);
        });

        Form3Widgets widgets;
        widgets.dialog = this;
        widgets.list = list_;
        widgets.text2 = text2_;
        widgets.text3 = text3_;
        widgets.text4 = text4_;
        widgets.text5 = text5_;
        widgets.text6 = text6_;
        widgets.command1 = command1;
        widgets.command2 = command2;
        widgets.command3 = command3;
        widgets.command4 = command4;
        // Lets the installed actions have the focused control's value written although the focus
        // has not left it.
        widgets.commitFocusedEdit = [this] { commitFocusedEdit(); };
        InstallForm3Actions(logic_, widgets);
        auto* otherSave = new Form3OtherSaveBar(logic_.OtherSave, [this] { logic_.OtherSave_Click(); }, this);
        // The totals end at 5280 + 255 = 5535 and this line at 5550 + 420 = 5970, just inside the
        // dialog's 5985. A taller line needs a taller dialog.
        place(otherSave, 60, 5550, 11115, 420);   // under the totals line
        otherSave->layout()->activate();   // its button has its size while the line is still hidden

        const QList<QWidget*> order{list_, text3_, combo2_, text2_, text4_, text5_, text6_, combo1_,
                                    command2, command3, command1, command4};
        // Each call links one pair, so the pairs have to run from front to back to form a single
        // chain. A new control belongs in the list at its place in the tab order.
        for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
        list_->setFocus();
    }

protected:
    void changeEvent(QEvent* e) override {
        FormDialog::changeEvent(e);
        // ActivationChange arrives on gaining and on losing activation; isActiveWindow() keeps the
        // first. So each return to this window looks again for another clerk's save.
        if (e->type() == QEvent::ActivationChange && isActiveWindow()) logic_.Form_Activate();
    }

    void closeEvent(QCloseEvent* e) override {
        // A value just typed is written before the question, as leaving its control would write it.
        commitFocusedEdit();
        // A true result means the window stays open: the event is ignored and the base class does
        // not see it.
        if (logic_.Form_QueryUnload()) {
            e->ignore();
            return;
        }
        FormDialog::closeEvent(e);
    }

private:
    void place(QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(TwipsRect(left, top, width, height, this));
    }

    QLineEdit* textBox(const char* name, const char* label, TextBoxState* state, int left, int top, int width) {
        auto* edit = new QLineEdit(this);
        edit->setMaxLength(std::numeric_limits<int>::max());   // no limit of our own; Qt's default cuts at 32767
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(QString::fromUtf8(label));
        place(edit, left, top, width, 285);
        // Bound after the length limit is lifted, so a long text coming from the state is not cut.
        BindTextBox(edit, state);
        return edit;
    }

    QComboBox* comboBox(const char* name, const char* label, ComboBoxState* state, int left, int top, int width) {
        auto* combo = new QComboBox(this);
        combo->setObjectName(QString::fromLatin1(name));
        combo->setAccessibleName(QString::fromUtf8(label));
        combo->setEditable(false);
        place(combo, left, top, width, 315);
        BindComboBox(combo, state);
        return combo;
    }

    template <class F>
    QPushButton* button(const char* name, const char* caption, int left, int top, F onClick) {
        // Captions are UTF-8 because they hold umlauts ("Hinzufügen"); fromLatin1, enough for the
        // plain object names, would garble them.
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(b->text());
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a field
        // would then click one.
        b->setAutoDefault(false);
        b->setDefault(false);
        place(b, left, top, 1575, 375);
        connect(b, &QPushButton::clicked, this, onClick);
        return b;
    }

    // A label stands at its place left of its field, as large as its text and on the field's line
    // (centred on it, so both texts share a baseline), at every dpi and font size. Where a larger
    // font would push it under its field, it grows to the left instead.
    void label(const char* name, const char* text, int left, QWidget* buddy) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setFocusPolicy(Qt::NoFocus);
        l->setBuddy(buddy);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        const QSize fits = l->sizeHint();
        const QRect field = buddy->geometry();
        const int height = std::max(fits.height(), field.height());
        // Example at 96 dpi: "Menge:" starts at 3840 twips = 256 pixels, its field at 4560 = 304,
        // so the text may reach 304 - 3 = 301. A text 40 wide stays at 256; one 60 wide would end
        // at 316 and moves to 301 - 60 = 241. The left edge never goes below 0, and a label that
        // does not start left of its field is not moved.
        int x = TwipsToPixelsX(left, this);
        const int room = field.left() - kLabelGap;
        if (field.left() > x && x + fits.width() > room) x = std::max(0, room - fits.width());
        // A text higher than the field sticks out evenly: 25 pixels on a field of 19 start (19 -
        // 25) / 2 = -3, three pixels above it.
        l->setGeometry(x, field.top() + (field.height() - height) / 2, fits.width(), height);
        // Clicks go through to a field a label might still touch.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Puts the label beneath its siblings, so where the two overlap the field is drawn on top.
        l->lower();
    }

    // Closing does not move the focus by itself, so the state's LostFocus() is called by hand for
    // the control that has it. With the focus on the list or a button nothing happens. A new
    // editable field needs its own branch here, or a value just typed in it is not written before
    // the close question.
    void commitFocusedEdit() {
        QWidget* f = focusWidget();
        if (!f) return;
        if (f == text2_) logic_.Text2.LostFocus();
        else if (f == text3_) logic_.Text3.LostFocus();
        else if (f == text4_) logic_.Text4.LostFocus();
        else if (f == text5_) logic_.Text5.LostFocus();
        else if (f == text6_) logic_.Text6.LostFocus();
        else if (f == combo1_) logic_.Combo1.LostFocus();
        else if (f == combo2_) logic_.Combo2.LostFocus();
    }

    // Owned by Form3Window; the bindings and lambdas above point into it.
    Form3Logic& logic_;
    // The controls are Qt children of the dialog, which deletes them; these pointers do not own
    // them.
    QTreeView* list_ = nullptr;
    QLineEdit *text2_ = nullptr, *text3_ = nullptr, *text4_ = nullptr, *text5_ = nullptr, *text6_ = nullptr;
    QComboBox *combo1_ = nullptr, *combo2_ = nullptr;
};

// ---------------------------------------------------------------------------------------------

Form3Window::Form3Window(Module1& state, FormServices& services, QWidget* owner)
    : logic_(std::make_unique<Form3Logic>(state, services, *this)) {
    // While the logic is being constructed, the window it is handed has no dialog yet; the dialog
    // can only follow, since its constructor already binds to the logic's states.
    dialog_ = new Form3Dialog(*logic_, owner);
}

Form3Window::~Form3Window() {
    // The widgets go before the control state they are bound to.
    delete dialog_.data();
}

void Form3Window::Load() { logic_->Form_Load(); }

// Blocks until the dialog is closed. It does not unload the logic; that is left to Unload().
void Form3Window::ShowModal() {
    if (dialog_ && !unloaded_) dialog_->exec();
}

void Form3Window::Unload() {
    if (unloaded_) return;
    // Set before the calls below, so an Unload() reached from within them returns at once and
    // Form_Unload() runs a single time.
    unloaded_ = true;
    // done() ends a running exec() without a closeEvent(), so Form_QueryUnload() is not asked here
    // and a value still being typed is not committed.
    if (dialog_ && dialog_->isVisible()) dialog_->done(QDialog::Rejected);
    logic_->Form_Unload();
}

QDialog* Form3Window::Dialog() const { return dialog_.data(); }

// Builds the logic and the dialog but neither loads nor shows them; the caller owns the result and
// does that through Load() and ShowModal().
std::unique_ptr<ModalWindow> MakeForm3Window(Module1& state, FormServices& services, QWidget* owner) {
    return std::make_unique<Form3Window>(state, services, owner);
}

}  // namespace app
