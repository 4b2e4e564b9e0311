#pragma once
// Number <-> text conversions shared by all windows.
#include <QLocale>
#include <QString>
#include <cstdint>

namespace app {

// Number to text: leading blank for >= 0, '-' for negatives, '.' as separator, no zero before the
// point below 1, no grouping, shortest round-trip form with at most 15 significant digits,
// exponent form (e.g. " 1E+16", " 1E-05") for very large or very small magnitudes.
QString StrOfNumber(double value);
QString StrOfNumberTrimmed(double value);   // StrOfNumber without the leading blank
// prefix + StrOfNumberTrimmed(value), a whole number in one allocation.
QString PrefixedNumberTrimmed(QStringView prefix, double value);

// Text to number: blanks/tabs/line feeds skipped anywhere, optional sign, digits, at most one '.',
// optional exponent E or D; stops at the first character that cannot continue; &H / &O prefixes;
// no leading number gives 0. Throws Error(Overflow) when the result is not finite.
double ValOfText(const QString& text);

// Nearest 32-bit integer, halves to the even neighbour; Error(Overflow) outside the range or for NaN.
int32_t ToInt32(double value);

// The locale-aware test whether a text reads as a number (used by the key filters).
// Digits pass; one decimal separator after the first digit (at the end or between digits) passes;
// a text without a digit fails; two decimal separators fail under a locale whose separator is '.'.
bool IsNumericText(const QString& text, const QLocale& locale = QLocale());

// True when ValOfText reads the whole text as one decimal number, in the form StrOfNumber writes:
// an optional sign, digits with at most one point (".5", "12." and "12.5" pass, "." does not), an
// optional exponent E or D with optional sign and digits. No blanks, no comma: the point is the
// decimal separator under every locale, as it is for ValOfText.
bool IsWholeNumberText(const QString& text);

// A number in the user's locale as a list cell shows it (decimal comma under German).
QString LocaleNumberText(double value, const QLocale& locale = QLocale());

}  // namespace app
