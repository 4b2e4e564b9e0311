#include "forms/Form2/Form2View.h"

#include "toolkit/QtBindings.h"
#include "toolkit/Twips.h"
#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTreeView>

namespace app {
namespace {

class Form2Dialog : public QDialog {
public:
    Form2Dialog(QWidget* owner, Form2Logic& logic)
        : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                             Qt::WindowCloseButtonHint),
          logic_(logic) {
        setObjectName(QStringLiteral("Form2"));
        setWindowTitle(QStringLiteral("Auswahl - Auftragsliste"));
        list_ = new QTreeView(this);
        list_->setObjectName(QStringLiteral("ListView1"));
        list_->setAccessibleName(QStringLiteral("Auftragsliste"));
        list_->setRootIsDecorated(false);
        list_->setItemsExpandable(false);
        list_->setAllColumnsShowFocus(true);
        list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        BindListView(list_, &logic_.ListView1());
        list_->viewport()->installEventFilter(this);
        placeList();
        resize(TwipsSize(8820, 5880, this));
        centreOn(owner);
    }
    ~Form2Dialog() override { delete list_; }

    QTreeView* list() const { return list_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QDialog::resizeEvent(event);
        logic_.Form_Resize(float(PixelsToTwipsX(width(), this)), float(PixelsToTwipsY(height(), this)));
        placeList();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // No cancel button here: Escape does nothing (the close box and Alt+F4 still close).
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == list_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                const QModelIndex index = list_->indexAt(mouse->position().toPoint());
                if (index.isValid()) logic_.ListView1().SetSelected(index.row());
                logic_.ListView1_DblClick();
                return true;
            }
        }
        return QDialog::eventFilter(watched, event);
    }

private:
    void placeList() {
        const TwipsBounds& b = logic_.ListView1Bounds();
        list_->setGeometry(TwipsRect(b.left, b.top, b.width, b.height, this));
    }
    void centreOn(QWidget* owner) {
        QRect area;
        if (owner)
            area = owner->window()->geometry();
        else if (QScreen* s = QGuiApplication::primaryScreen())
            area = s->availableGeometry();
        if (!area.isValid()) return;
        QRect r = rect();
        r.moveCenter(area.center());
        setGeometry(r);   // the client area; move() would place the frame
    }

    Form2Logic& logic_;
    QTreeView* list_ = nullptr;
};

class Form2Window : public ModalWindow, public WindowOps {
public:
    Form2Window(Module1& state, FormServices& services, QWidget* owner)
        : logic_(state, services, *this), dialog_(new Form2Dialog(owner, logic_)) {}
    ~Form2Window() override { delete dialog_.data(); }

    // ModalWindow
    void Load() override { logic_.Form_Load(); }
    void ShowModal() override {
        if (loaded_ && dialog_) dialog_->exec();
    }
    void Unload() override {
        if (!loaded_) return;
        loaded_ = false;
        if (dialog_) dialog_->done(QDialog::Accepted);
    }

    // WindowOps
    void Hide() override {
        if (dialog_) dialog_->hide();
    }
    void Show() override {
        if (dialog_) dialog_->show();
    }
    bool Visible() const override { return dialog_ && dialog_->isVisible(); }
    void SetCaption(const QString& caption) override {
        if (dialog_) dialog_->setWindowTitle(caption);
    }

private:
    Form2Logic logic_;
    QPointer<Form2Dialog> dialog_;
    bool loaded_ = true;
};

}  // namespace

std::unique_ptr<ModalWindow> MakeForm2Window(Module1& state, FormServices& services, QWidget* owner) {
    return std::make_unique<Form2Window>(state, services, owner);
}

}  // namespace app
