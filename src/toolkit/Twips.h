#pragma once
// Twips (1440 per inch) <-> pixels by the screen's logical DPI (15 twips per pixel at 96 dpi) and by
// the size of the widget's font: the layout in twips fits the 9 pt default font, a larger font
// widens the scale by the same ratio, so every text keeps its room and the layout its proportions.
#include <QRect>
#include <QSize>

class QWidget;

namespace app {

// The point size the twip layout was made to hold; smaller fonts keep the plain DPI scale.
inline constexpr double kLayoutFontPoints = 9.0;

int TwipsToPixelsX(double twips, const QWidget* w = nullptr);
int TwipsToPixelsY(double twips, const QWidget* w = nullptr);
double PixelsToTwipsX(int pixels, const QWidget* w = nullptr);
double PixelsToTwipsY(int pixels, const QWidget* w = nullptr);
QRect TwipsRect(double left, double top, double width, double height, const QWidget* w = nullptr);
QSize TwipsSize(double width, double height, const QWidget* w = nullptr);

// The factor the font adds to the DPI scale: its point size over kLayoutFontPoints, at least 1.
double FontScale(const QWidget* w = nullptr);

}  // namespace app
