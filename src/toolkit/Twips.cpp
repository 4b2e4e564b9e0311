#include "toolkit/Twips.h"

#include <QApplication>
#include <QFont>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace app {

namespace {

constexpr double kTwipsPerInch = 1440.0;

double ScreenDpiX(const QWidget* w) {
    if (w) return w->logicalDpiX();
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchX() : 96.0;
}

double ScreenDpiY(const QWidget* w) {
    if (w) return w->logicalDpiY();
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchY() : 96.0;
}

// Both axes by the same factor, so the layout keeps its proportions.
double DpiX(const QWidget* w) { return ScreenDpiX(w) * FontScale(w); }
double DpiY(const QWidget* w) { return ScreenDpiY(w) * FontScale(w); }

int Round(double pixels) {
    return static_cast<int>(std::lround(pixels));
}

}  // namespace

double FontScale(const QWidget* w) {
    const QFont font = w ? w->font() : QApplication::font();
    double points = font.pointSizeF();
    // A font set in pixels (a desktop may do so) counts by its size at the screen's DPI.
    if (points <= 0 && font.pixelSize() > 0) points = font.pixelSize() * 72.0 / ScreenDpiY(w);
    return points > kLayoutFontPoints ? points / kLayoutFontPoints : 1.0;
}

int TwipsToPixelsX(double twips, const QWidget* w) {
    return Round(twips * DpiX(w) / kTwipsPerInch);
}

int TwipsToPixelsY(double twips, const QWidget* w) {
    return Round(twips * DpiY(w) / kTwipsPerInch);
}

double PixelsToTwipsX(int pixels, const QWidget* w) {
    return pixels * kTwipsPerInch / DpiX(w);
}

double PixelsToTwipsY(int pixels, const QWidget* w) {
    return pixels * kTwipsPerInch / DpiY(w);
}

// Edges are converted, not the size, so controls laid out edge to edge in twips stay edge to edge.
QRect TwipsRect(double left, double top, double width, double height, const QWidget* w) {
    const int x = TwipsToPixelsX(left, w);
    const int y = TwipsToPixelsY(top, w);
    return QRect(x, y, TwipsToPixelsX(left + width, w) - x, TwipsToPixelsY(top + height, w) - y);
}

QSize TwipsSize(double width, double height, const QWidget* w) {
    return QSize(TwipsToPixelsX(width, w), TwipsToPixelsY(height, w));
}

}  // namespace app
