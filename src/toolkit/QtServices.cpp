/*
 * Shows modal message boxes with German button texts and switches the application's wait cursor.
 * Show builds the box for the requested icon and button set, blocks until it is closed, then
 * translates the clicked standard button into a MsgResult. The cursor methods keep no state of
 * their own and rely on Qt's stack of override cursors.
 */
#include "toolkit/QtServices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace app {

MsgResult QtMessageBoxes::Show(MsgIcon icon, MsgButtons buttons, const QString& title, const QString& text) {
    // An open modal dialog comes first as parent, then the active window; with neither, the box
    // has no parent.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = QApplication::activeWindow();

    QMessageBox box(parent);
    box.setWindowTitle(title);
    // Descriptions come from databases and users: never let them be read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    switch (icon) {
    case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    }

    switch (buttons) {
    case MsgButtons::Ok: {
        QPushButton* ok = box.addButton(QMessageBox::Ok);
        // Only the caption changes: the button stays QMessageBox::Ok, which the lookup after
        // exec() relies on.
        ok->setText(QStringLiteral("OK"));
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        break;
    }
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel: {
        QPushButton* yes = box.addButton(QMessageBox::Yes);
        yes->setText(QStringLiteral("&Ja"));
        QPushButton* no = box.addButton(QMessageBox::No);
        no->setText(QStringLiteral("&Nein"));
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        if (buttons == MsgButtons::YesNoCancel) {
            QPushButton* cancel = box.addButton(QMessageBox::Cancel);
            cancel->setText(QStringLiteral("Abbrechen"));
            // Replaces the No set above, so Escape answers No for YesNo but Cancel for
            // YesNoCancel.
            box.setEscapeButton(cancel);
        }
        break;
    }
    }

    box.exec();
    const auto clicked = box.standardButton(box.clickedButton());
    switch (clicked) {
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    case QMessageBox::Cancel: return MsgResult::Cancel;
    case QMessageBox::Ok: return MsgResult::Ok;
    default: break;
    }
    // Closed without a button (should not happen with an escape button): the harmless answer.
    switch (buttons) {
    case MsgButtons::Ok: return MsgResult::Ok;
    case MsgButtons::YesNo: return MsgResult::No;
    case MsgButtons::YesNoCancel: return MsgResult::Cancel;
    }
    return MsgResult::No;
}

void QtWaitCursor::Begin() {
    // Each call pushes one cursor, so after two Begins a single End still leaves the wait cursor
    // showing.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtWaitCursor::End() {
    QApplication::restoreOverrideCursor();
}

}  // namespace app
