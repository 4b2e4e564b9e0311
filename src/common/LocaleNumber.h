#pragma once
// A number that reaches the program as text from outside (pasted, dropped, a spreadsheet cell),
// read in the user's locale.
#include <QLocale>
#include <QString>
#include <QStringList>

namespace app {

// A text has two possible readings:
//  - the locale's: its decimal separator at most once, its group separator between digits in
//    groups of three before the decimal separator (German "1.234,5");
//  - the point form that StrOfNumber writes and ValOfText reads (".5", "2.5", "1E+16"): the point
//    is the program's own decimal separator under every locale.
// One distinct value among the readings that hold is certain; two are ambiguous (German "1.250":
// 1250 or 1.25); none is invalid. Surrounding white space is ignored; a sign and an exponent
// (E or D) are allowed.
struct LocaleNumberReading {
    enum class Kind { Value, Ambiguous, Invalid };
    Kind kind = Kind::Invalid;
    // Kind::Value: the number in point form with the digits as given (grouping dropped, "+"
    // dropped), and its value: always ValOfText(pointText), so nothing is rounded on the way.
    QString pointText;
    double value = 0;
    // Kind::Ambiguous: the point forms of both readings, the locale's first.
    QStringList readings;

    bool ok() const { return kind == Kind::Value; }
};

LocaleNumberReading ReadLocaleNumber(const QString& text, const QLocale& locale = QLocale());

// Why a reading is not a value, in German, for a hint or a message box ("" for a value):
// "mehrdeutig: 1250 oder 1,25" or "keine Zahl". The readings are shown in the locale's form.
QString LocaleNumberProblem(const LocaleNumberReading& reading, const QLocale& locale = QLocale());

// A point form in the locale's form for showing it: the point becomes the locale's decimal
// separator, a leading point gets its zero ("-.5" -> "-0,5" under German). The digits stay.
QString PointTextForLocale(const QString& pointText, const QLocale& locale = QLocale());

}  // namespace app
