// Qt's own texts in German for a German locale: a text box's context menu and the message boxes'
// buttons, as Debian's qt6-translations-l10n gives them.
#include "app/QtTranslation.h"
#include "toolkit/QtBindings.h"
#include "toolkit/TextBoxState.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>
#include <memory>

namespace app {
namespace {

// The entries of a text box's context menu, without their shortcuts.
QStringList MenuEntries(QLineEdit& edit) {
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList entries;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator()) entries << a->text().section(u'\t', 0, 0);
    return entries;
}

// Installs for the test and takes it out again, so the other tests keep Qt's own texts.
struct Installed {
    explicit Installed(const QLocale& locale) : translator(InstallQtTranslation(locale)) {}
    ~Installed() {
        if (!translator) return;
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QTranslator* translator;
};

TEST(QtTranslation, GermanLocalesGetGermanContextMenusAndButtons) {
    for (const QLocale& locale : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::German, QLocale::Austria),
                                  QLocale(QLocale::German, QLocale::Switzerland)}) {
        SCOPED_TRACE(locale.name().toStdString());
        Installed german(locale);
        ASSERT_TRUE(german.translator) << "qtbase_de.qm missing: qt6-translations-l10n is a dependency";
        QLineEdit edit;
        const QStringList entries = MenuEntries(edit);
        EXPECT_TRUE(entries.contains("&Rückgängig")) << entries.join(" | ").toStdString();
        EXPECT_TRUE(entries.contains("Einf&ügen")) << entries.join(" | ").toStdString();
        EXPECT_TRUE(entries.contains("Alles auswählen")) << entries.join(" | ").toStdString();
        QMessageBox box;
        EXPECT_EQ(box.addButton(QMessageBox::Yes)->text(), "&Ja");
        EXPECT_EQ(box.addButton(QMessageBox::No)->text(), "&Nein");
    }
    QLineEdit edit;
    EXPECT_TRUE(MenuEntries(edit).contains("&Undo")) << "taken out again";
}

TEST(QtTranslation, OtherLocalesKeepQtsTexts) {
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::French, QLocale::France)}) {
        Installed other(locale);
        EXPECT_EQ(other.translator, nullptr);
        QLineEdit edit;
        EXPECT_TRUE(MenuEntries(edit).contains("&Undo"));
    }
}

// A number box swaps the paste of Qt's menu for its own conversion; it finds that entry in German too.
TEST(QtTranslation, TheGermanMenusPasteOfANumberBoxConverts) {
    Installed german(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_TRUE(german.translator);
    QLineEdit edit;
    TextBoxState state;
    state.convertsInsertedText = [](QString& text, QString&) {
        text.replace(u',', u'.');
        return true;
    };
    BindTextBox(&edit, &state);
    edit.show();
    QGuiApplication::clipboard()->setText("2,5");
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2), edit.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&edit, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    QAction* paste = nullptr;
    for (QAction* a : menu->actions())
        if (a->text().startsWith("Einf&ügen")) paste = a;
    ASSERT_TRUE(paste);
    menu->close();
    paste->trigger();
    EXPECT_EQ(edit.text(), "2.5");
    EXPECT_EQ(state.Text(), "2.5");
}

}  // namespace
}  // namespace app
