/*
 * Puts Form2Logic into a modal Qt dialog. Form2Window owns both the logic and the dialog; a
 * double-click goes from the list to the logic, which stores the order and calls back into Unload
 * to end the dialog. On a resize the dialog sends its size in twips to the logic and then places
 * the list at the bounds it reads back. Load must come before ShowModal, as showing does not fill
 * the list.
 */
#include "forms/Form2/Form2View.h"

#include "forms/shared/FormDialog.h"
#include "toolkit/QtBindings.h"
#include "toolkit/Twips.h"
#include <QHeaderView>
#include <QTreeView>
#include <algorithm>

namespace app {
namespace {

constexpr int kListWidthTwips = 8700;   // the list's width at the window's first size

class Form2Dialog : public FormDialog {
public:
    Form2Dialog(QWidget* owner, Form2Logic& logic)
        : FormDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                                Qt::WindowCloseButtonHint),
          logic_(logic) {
        setObjectName(QStringLiteral("Form2"));
        setWindowTitle(QStringLiteral("Auswahl - Auftragsliste"));
        list_ = new QTreeView(this);
        list_->setObjectName(QStringLiteral("ListView1"));
        list_->setAccessibleName(QStringLiteral("Auftragsliste"));
        list_->setToolTip(QStringLiteral("Doppelklick, Strg+Eingabe oder Kontextmenü-Taste (Umschalt+F10): "
                                         "die Positionen des markierten Auftrags bearbeiten"));
        list_->setAccessibleDescription(list_->toolTip());
        list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        BindListView(list_, &logic_.ListView1());
        ForwardDoubleClicks(list_, logic_.ListView1(), [this] { logic_.ListView1_DblClick(); });
        // A hidden widget gets its resize event only when it is about to be shown, so the list is
        // placed at its initial bounds here.
        placeList();
        resize(TwipsSize(8820, 5880, this));
        CentreOn(this, owner);
    }
    // Deleting the list here, not in the QWidget base, makes it go while this object is still a
    // whole Form2Dialog.
    ~Form2Dialog() override { delete list_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        FormDialog::resizeEvent(event);
        // The logic may refuse a size that is too small; placeList then puts the list back at the
        // last accepted bounds.
        logic_.Form_Resize(float(PixelsToTwipsX(width(), this)), float(PixelsToTwipsY(height(), this)));
        placeList();
        // The description column takes what the list is wider than at the window's first size.
        const int own = TwipsToPixelsX(logic_.ListView1().Columns().at(1).widthTwips, this);
        // At the first size the gain is 0 and the column has its own 3000 twips; a list of 10200
        // twips gives it 1500 more. A narrower list never shrinks it below its own width.
        const int gained = list_->width() - TwipsToPixelsX(kListWidthTwips, this);
        list_->header()->resizeSection(1, own + std::max(0, gained));
    }

private:
    void placeList() {
        const TwipsBounds& b = logic_.ListView1Bounds();
        list_->setGeometry(TwipsRect(b.left, b.top, b.width, b.height, this));
    }

    Form2Logic& logic_;
    QTreeView* list_ = nullptr;
};

class Form2Window : public ModalWindow, public DialogWindowOps {
public:
    Form2Window(Module1& state, FormServices& services, QWidget* owner) : logic_(state, services, *this) {
        dialog_ = new Form2Dialog(owner, logic_);
    }
    // The dialog refers to logic_, so it must go first; members are destroyed only after this
    // body.
    ~Form2Window() override { delete dialog_.data(); }

    // ModalWindow
    void Load() override { logic_.Form_Load(); }
    // A window already unloaded is not shown. The result of exec is dropped, since the choice is
    // in the shared state.
    void ShowModal() override {
        if (loaded_ && dialog_) dialog_->exec();
    }
    void Unload() override {
        if (!loaded_) return;
        // Cleared before done, so a second or nested call returns at once.
        loaded_ = false;
        if (dialog_) dialog_->done(QDialog::Accepted);
    }

private:
    Form2Logic logic_;
    bool loaded_ = true;
};

}  // namespace

std::unique_ptr<ModalWindow> MakeForm2Window(Module1& state, FormServices& services, QWidget* owner) {
    return std::make_unique<Form2Window>(state, services, owner);
}

}  // namespace app
