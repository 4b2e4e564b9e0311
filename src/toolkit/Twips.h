#pragma once
// Twips (1440 per inch) <-> pixels by the screen's logical DPI (15 twips per pixel at 96 dpi).
#include <QRect>
#include <QSize>

class QWidget;

namespace app {

int TwipsToPixelsX(double twips, const QWidget* w = nullptr);
int TwipsToPixelsY(double twips, const QWidget* w = nullptr);
double PixelsToTwipsX(int pixels, const QWidget* w = nullptr);
double PixelsToTwipsY(int pixels, const QWidget* w = nullptr);
QRect TwipsRect(double left, double top, double width, double height, const QWidget* w = nullptr);
QSize TwipsSize(double width, double height, const QWidget* w = nullptr);

}  // namespace app
