/*
 * Checks the Qt message boxes, the wait cursor and the twips conversion against real Qt objects. A
 * box test queues a reader and a key press before it opens the modal box, then compares what was
 * seen and returned. The twips tests take their expected pixels from the widget's own logical DPI,
 * so they don't depend on one screen density, and they change fonts to move the scale.
 */
#include "toolkit/QtServices.h"
#include "toolkit/Twips.h"
#include "WidgetWindow.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

namespace app {
namespace {

// Copied while the box is open, so the checks can run after it is closed. The defaults stay if no
// message box was found.
struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    Qt::TextFormat format = Qt::AutoText;
    QWidget* parent = nullptr;
};

// Shows a box and answers it with `key` once it is up.
MsgResult ShowAndPress(MsgIcon icon, MsgButtons buttons, const QString& text, Qt::Key key, SeenBox& seen) {
    // Show blocks in the box's own event loop until it is answered, so the timer has to be queued
    // first; it fires inside that loop, when the box is the active modal widget.
    QTimer::singleShot(0, [&seen, key] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.format = box->textFormat();
        seen.parent = box->parentWidget();
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
        // The button order depends on the platform's style, so the texts are sorted; '&' sorts
        // before 'A', which puts "&Ja" and "&Nein" ahead of "Abbrechen".
        seen.buttons.sort();
        if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
        QTest::keyClick(box, key);
    });
    QtMessageBoxes boxes;
    return boxes.Show(icon, buttons, "Alles löschen", text);
}

TEST(QtMessageBoxes, GermanButtonsDefaultsAndEscape) {
    struct Case {
        MsgIcon icon;
        MsgButtons buttons;
        Qt::Key key;
        MsgResult result;
        QMessageBox::Icon shownIcon;
        QStringList shownButtons;   // sorted
        QString defaultButton;
    };
    // Escape is expected to give Cancel where there is one, else No, and Ok when that is the sole
    // button.
    const std::vector<Case> cases = {
        {MsgIcon::Critical, MsgButtons::Ok, Qt::Key_Return, MsgResult::Ok, QMessageBox::Critical, {"OK"}, "OK"},
        {MsgIcon::Information, MsgButtons::Ok, Qt::Key_Escape, MsgResult::Ok, QMessageBox::Information, {"OK"}, "OK"},
        {MsgIcon::Question, MsgButtons::YesNo, Qt::Key_Return, MsgResult::Yes, QMessageBox::Question,
         {"&Ja", "&Nein"}, "&Ja"},
        {MsgIcon::Question, MsgButtons::YesNo, Qt::Key_Escape, MsgResult::No, QMessageBox::Question,
         {"&Ja", "&Nein"}, "&Ja"},
        {MsgIcon::Question, MsgButtons::YesNoCancel, Qt::Key_Escape, MsgResult::Cancel, QMessageBox::Question,
         {"&Ja", "&Nein", "Abbrechen"}, "&Ja"},
    };
    for (const auto& c : cases) {
        SeenBox seen;
        const MsgResult result = ShowAndPress(c.icon, c.buttons, "Erste Zeile\r\nZweite <b>Zeile</b>", c.key, seen);
        SCOPED_TRACE(seen.buttons.join(",").toStdString() + " key " + std::to_string(c.key));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(seen.title, "Alles löschen");
        EXPECT_EQ(seen.text, "Erste Zeile\nZweite <b>Zeile</b>");
        EXPECT_EQ(seen.format, Qt::PlainText);   // markup in a description is shown, not rendered
        EXPECT_EQ(seen.icon, c.shownIcon);
        EXPECT_EQ(seen.buttons, c.shownButtons);
        EXPECT_EQ(seen.defaultButton, c.defaultButton);
    }
}

TEST(QtMessageBoxes, OwnedByTheActiveWindow) {
    test::WidgetWindow window;
    ASSERT_TRUE(window.showActive());
    SeenBox seen;
    ShowAndPress(MsgIcon::Information, MsgButtons::Ok, "Info", Qt::Key_Return, seen);
    EXPECT_EQ(seen.parent, &window.window());
}

TEST(QtWaitCursor, OverridesTheCursorWhileOn) {
    QtWaitCursor cursor;
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        WaitCursor on(cursor);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Twips, OneInchIsTheLogicalDpi) {
    QWidget w;
    const int dpiX = w.logicalDpiX(), dpiY = w.logicalDpiY();
    EXPECT_EQ(TwipsToPixelsX(1440, &w), dpiX);
    EXPECT_EQ(TwipsToPixelsY(1440, &w), dpiY);
    EXPECT_EQ(TwipsToPixelsX(720, &w), dpiX / 2);
    EXPECT_EQ(TwipsToPixelsX(1440), TwipsToPixelsX(1440, &w));   // no widget: the primary screen
    EXPECT_DOUBLE_EQ(PixelsToTwipsX(dpiX, &w), 1440);
    // dpiY / 2 is an integer division, so for an odd DPI the expected twips come from the
    // truncated pixel count: 97 / 2 gives 48 pixels, about 712.6 twips instead of 720.
    EXPECT_DOUBLE_EQ(PixelsToTwipsY(dpiY / 2, &w), 1440.0 * (dpiY / 2) / dpiY);
    EXPECT_EQ(TwipsSize(2880, 1440, &w), QSize(2 * dpiX, dpiY));
    EXPECT_EQ(TwipsRect(1440, 720, 2880, 1440, &w), QRect(dpiX, dpiY / 2, 2 * dpiX, dpiY));
    if (dpiX == 96) {
        EXPECT_EQ(TwipsToPixelsX(15, &w), 1);
        EXPECT_EQ(TwipsToPixelsX(120, &w), 8);
    }
}

// A font above the layout's 9 pt widens the scale by its ratio, in points or in pixels; a smaller
// one keeps the plain DPI scale. The widget's own font counts, else the application's.
TEST(Twips, ALargerFontWidensTheScale) {
    QWidget w;
    const int dpi = w.logicalDpiX();
    struct Case { double points; int pixels; double scale; };
    // Zero points marks a row sized in pixels. 9 pt is an eighth of an inch, so dpi / 8 gives
    // scale 1 and dpi / 4, or 18 pt, gives 2; at 96 dpi these are 12 and 24 pixels.
    const Case cases[] = {
        {6, 0, 1.0}, {9, 0, 1.0}, {13.5, 0, 1.5}, {18, 0, 2.0}, {0, dpi / 8, 1.0}, {0, dpi / 4, 2.0},
    };
    for (const Case& c : cases) {
        QFont font = w.font();
        if (c.points > 0) font.setPointSizeF(c.points);
        else font.setPixelSize(c.pixels);
        w.setFont(font);
        SCOPED_TRACE(testing::Message() << c.points << " pt, " << c.pixels << " px");
        EXPECT_DOUBLE_EQ(FontScale(&w), c.scale);
        EXPECT_EQ(TwipsToPixelsX(1440, &w), std::lround(dpi * c.scale));
        EXPECT_EQ(TwipsSize(2880, 1440, &w), QSize(std::lround(2 * dpi * c.scale), std::lround(w.logicalDpiY() * c.scale)));
        // Whole pixels lose a fraction, so the way back may be off by up to one pixel: 15 twips at
        // 96 dpi and scale 1, 7.5 at scale 2.
        EXPECT_NEAR(PixelsToTwipsX(TwipsToPixelsX(4890, &w), &w), 4890, 15 / c.scale);
    }
    // The application font is shared by the whole process, so it is kept here and put back at the
    // end.
    const QFont standard = QApplication::font();
    QFont large = standard;
    large.setPointSizeF(18);
    QApplication::setFont(large);
    EXPECT_DOUBLE_EQ(FontScale(), 2.0);
    const QWidget plain;
    EXPECT_DOUBLE_EQ(FontScale(&plain), 2.0);
    EXPECT_EQ(TwipsToPixelsX(1440), TwipsToPixelsX(1440, &plain));
    QApplication::setFont(standard);
}

// Controls placed edge to edge in twips stay edge to edge in pixels.
TEST(Twips, NeighbouringRectsShareTheirEdge) {
    QWidget w;
    for (double left = 0; left < 3000; left += 7) {
        // The width has to come from the two rounded edges, not from rounding 137 alone. At 96 dpi
        // and scale 1, left = 7 starts at pixel 0 and ends at 144 / 15 = 9.6, so at 10, while 137
        // / 15 alone would round to 9 and leave a gap.
        const QRect a = TwipsRect(left, 0, 137, 100, &w);
        const QRect b = TwipsRect(left + 137, 0, 211, 100, &w);
        ASSERT_EQ(a.x() + a.width(), b.x()) << left;
    }
}

}  // namespace
}  // namespace app
