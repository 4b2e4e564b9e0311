// ValOfText and the numeric test of the key filters, side by side.
//
// The relation between them (C locale: decimal '.', group ','): take a text whose only white
// space is blanks, tabs and line feeds at its ends and that holds no ','. Then
//   IsNumericText(text) holds  <=>  the trimmed text is  [+-] (d+ [. d*] | . d+) [(E|e) [+-] d+],
// and for such a text ValOfText reads all of it and gives what strtod gives for it: the same
// double, Error(Overflow) exactly where strtod overflows, and 0 or strtod's value below DBL_MIN.
// Outside that set they differ by design: the numeric test trims all Unicode white space, ValOfText
// skips only blanks, tabs and line feeds (anywhere); ',' is a group separator to the one and ends
// the number for the other; ValOfText also reads "1e", "&H1F" and the D exponent.
// Always: ValOfText raises nothing but Error(Overflow), gives a finite number, and gives the same
// for the text with its blanks, tabs and line feeds removed.
#include "FuzzSupport.h"
#include "common/Error.h"
#include "common/Numbers.h"

#include <QLocale>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <optional>

namespace {

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool CompleteNumber(const QString& s) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
    qsizetype digits = 0;
    while (i < n && IsDigit(s[i])) { ++i; ++digits; }
    if (i < n && s[i] == u'.') {
        ++i;
        while (i < n && IsDigit(s[i])) { ++i; ++digits; }
    }
    if (digits == 0) return false;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
        qsizetype exp = 0;
        while (i < n && IsDigit(s[i])) { ++i; ++exp; }
        if (exp == 0) return false;
    }
    return i == n;
}

bool SkippedByVal(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }

// White space only blanks, tabs and line feeds, and only at the ends; no ','.
bool InRelationDomain(const QString& s) {
    if (s.contains(u',')) return false;
    const QString core = s.trimmed();
    for (QChar c : s)
        if (c.isSpace() && !SkippedByVal(c)) return false;
    for (QChar c : core)
        if (c.isSpace()) return false;
    return true;
}

std::optional<double> Val(const QString& s) {
    try {
        const double v = app::ValOfText(s);
        if (!std::isfinite(v)) fuzz::Broken("ValOfText gives a finite number", s, QString::number(v));
        return v;
    } catch (const app::Error& e) {
        if (e.Number() != app::ErrorNo::Overflow)
            fuzz::Broken("ValOfText raises only Overflow", s, QString::number(e.Number()));
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString s = fuzz::TextOf(data, size);
    const std::optional<double> val = Val(s);

    QString stripped = s;
    stripped.removeIf(SkippedByVal);
    const std::optional<double> valStripped = Val(stripped);
    if (val.has_value() != valStripped.has_value() || (val && *val != *valStripped))
        fuzz::Broken("blanks, tabs and line feeds do not change ValOfText", s);

    const bool numeric = app::IsNumericText(s, QLocale::c());
    if (!InRelationDomain(s)) return 0;
    const QString core = s.trimmed();
    if (numeric != CompleteNumber(core))
        fuzz::Broken("IsNumericText accepts exactly the complete numbers", s, numeric ? "accepted" : "refused");
    if (!numeric) return 0;

    const QByteArray ascii = core.toLatin1();
    errno = 0;
    const double expected = std::strtod(ascii.constData(), nullptr);
    const bool overflow = errno == ERANGE && std::isinf(expected);
    if (overflow != !val.has_value())
        fuzz::Broken("ValOfText overflows where strtod does", s, QString::number(expected));
    if (!val) return 0;
    const bool tiny = std::fabs(expected) < DBL_MIN;
    if (!(*val == expected || (tiny && *val == 0)))
        fuzz::Broken("ValOfText gives strtod's value", s,
                     QString::number(*val, 'g', 17) + QStringLiteral(" != ") + QString::number(expected, 'g', 17));
    return 0;
}
