/*
 * Builds the company selection window and passes its events to the logic object, which calls back
 * through a small window adapter to hide, show or unload it. The list widget shows a model the
 * logic owns, so the logic must outlive the widgets. Closing by the title bar and unloading by the
 * logic both end in one signal, sent once.
 */
#include "forms/Form1/Form1View.h"

#include "forms/shared/FormDialog.h"
#include "toolkit/QtBindings.h"
#include "toolkit/Twips.h"
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QShortcut>
#include <QTreeView>

namespace app {

class Form1View::Ops : public WindowOps {
public:
    explicit Ops(Form1View& v) : v_(v) {}
    void Hide() override { v_.hide(); }
    void Show() override {
        v_.show();
        v_.raise();
        v_.activateWindow();
    }
    // The logic has run the unload step already; the window goes away without a close event.
    void Unload() override {
        v_.hide();
        // Hiding sends no close event, so the signal has to be raised here.
        v_.markUnloaded();
    }
    bool Visible() const override { return v_.isVisible(); }
    void SetCaption(const QString& caption) override { v_.setWindowTitle(caption); }

private:
    Form1View& v_;
};

// The logic keeps a reference to the adapter, so ops_ has to be constructed before logic_.
Form1View::Form1View(Module1& state, FormServices& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      ops_(std::make_unique<Ops>(*this)),
      logic_(std::make_unique<Form1Logic>(state, services, *ops_)) {
    setWindowTitle(QStringLiteral("Auswahl - Mandant"));
    MarkAsDialog(this);   // a dialog to screen readers, as the other two windows are
    setFixedSize(TwipsSize(4890, 4065, this));

    frame4_ = new QGroupBox(QStringLiteral("Mandantenauswahl"), this);
    frame4_->setObjectName(QStringLiteral("Frame4"));
    frame4_->setAccessibleName(QStringLiteral("Mandantenauswahl"));
    frame4_->setGeometry(TwipsRect(120, 120, 4635, 3315, this));
    frame4_->setFocusPolicy(Qt::NoFocus);

    listView1_ = new QTreeView(frame4_);
    listView1_->setObjectName(QStringLiteral("ListView1"));
    listView1_->setAccessibleName(QStringLiteral("Mandantenauswahl"));
    listView1_->setToolTip(QStringLiteral("Doppelklick, Strg+Eingabe oder Kontextmenü-Taste (Umschalt+F10): "
                                          "die Aufträge des markierten Mandanten zeigen"));
    listView1_->setAccessibleDescription(listView1_->toolTip());
    listView1_->setGeometry(TwipsRect(180, 300, 4275, 2835, this));
    listView1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView1_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    BindListView(listView1_, &logic_->ListView1());
    ForwardDoubleClicks(listView1_, logic_->ListView1(), [this] { logic_->ListView1_DblClick(); });

    cmdCancel_ = new QPushButton(QStringLiteral("&Abbruch"), this);
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel_->setAccessibleName(QStringLiteral("Abbruch"));
    // Twips are 1/1440 inch. The right edge is 3180 + 1575 = 4755, the same as the frame's 120 +
    // 4635.
    cmdCancel_->setGeometry(TwipsRect(3180, 3540, 1575, 375, this));
    cmdCancel_->setAutoDefault(false);
    cmdCancel_->setDefault(false);
    connect(cmdCancel_, &QPushButton::clicked, this, [this] { logic_->cmdCancel_Click(); });

    // The cancel button: Escape presses it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    // Going through click() gives Escape the same path as the mouse, and a disabled button ignores
    // both.
    connect(escape, &QShortcut::activated, cmdCancel_, &QPushButton::click);

    setTabOrder(listView1_, cmdCancel_);

    CentreOn(this, nullptr);   // on the screen
}

// Left to the QWidget base, the children would be deleted only after logic_ is gone. Deleting the
// frame takes the list view with it.
Form1View::~Form1View() {
    // The widgets go before the logic that owns their model.
    delete frame4_;
    delete cmdCancel_;
}

// A missing connect string or a failed connection unloads the window in here, so unloaded() can be
// emitted before this returns.
void Form1View::Load() { logic_->Form_Load(); }

// After a cancel, a later close event finds unloaded_ set and emits nothing more.
void Form1View::markUnloaded() {
    if (unloaded_) return;
    unloaded_ = true;
    emit unloaded();
}

void Form1View::closeEvent(QCloseEvent* event) {
    // The close box unloads the window; the unload cannot be cancelled.
    logic_->Form_Unload();
    event->accept();
    markUnloaded();
}

void Form1View::keyPressEvent(QKeyEvent* event) {
    if (PressFocusedButton(this, event)) return;
    QWidget::keyPressEvent(event);
}

// Runs again when the window returns after the order windows, so the keyboard is back on the list.
void Form1View::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    listView1_->setFocus(Qt::OtherFocusReason);
}

}  // namespace app
