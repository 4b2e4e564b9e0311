// StrOfNumber on any double (the 8 bytes of the input):
// - the form: a blank or '-' first, then only digits, at most one '.', and an "E+nn"/"E-nn"
//   exponent; no "0." before the point; at most 15 significant digits; " NaN", " Inf", "-Inf";
// - the sign: StrOfNumber(-x) is StrOfNumber(x) with '-' for the blank (x != 0);
// - reading back: ValOfText gives x rounded to 15 significant digits (x itself when 15 digits
//   are enough, which holds for every 32-bit integer);
// - the result is the shortest such text: one digit fewer does not give the same value back.
#include "FuzzSupport.h"
#include "common/Error.h"
#include "common/Numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

namespace {

// x to 15 significant digits; infinite where that rounds past the largest double.
double RoundTo15(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

void CheckForm(double x, const QString& text, const QString& shown) {
    if (std::isnan(x)) {
        if (text != QStringLiteral(" NaN")) fuzz::Broken("NaN is \" NaN\"", shown, text);
        return;
    }
    if (std::isinf(x)) {
        if (text != (x > 0 ? QStringLiteral(" Inf") : QStringLiteral("-Inf"))) fuzz::Broken("infinities", shown, text);
        return;
    }
    if (text.isEmpty() || (text[0] != u' ' && text[0] != u'-')) fuzz::Broken("a blank or '-' first", shown, text);
    if ((text[0] == u'-') != (x < 0)) fuzz::Broken("'-' exactly for negatives", shown, text);
    const QString body = text.mid(1);
    if (body.startsWith(QStringLiteral("0")) && body.size() > 1) fuzz::Broken("no zero before the point", shown, text);
    int points = 0, significant = 0;
    bool leading = true;
    const qsizetype e = body.indexOf(u'E');
    const QString mantissa = e < 0 ? body : body.left(e);
    for (QChar c : mantissa) {
        if (c == u'.') { ++points; continue; }
        if (c < u'0' || c > u'9') fuzz::Broken("only digits and '.' before the exponent", shown, text);
        if (c != u'0') leading = false;
        if (!leading) ++significant;
    }
    if (points > 1) fuzz::Broken("at most one point", shown, text);
    if (significant > 15) fuzz::Broken("at most 15 significant digits", shown, text);
    if (e >= 0) {
        const QString exp = body.mid(e + 1);
        if (exp.size() < 3 || (exp[0] != u'+' && exp[0] != u'-')) fuzz::Broken("exponent E+nn / E-nn", shown, text);
        for (QChar c : exp.mid(1))
            if (c < u'0' || c > u'9') fuzz::Broken("exponent digits", shown, text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(double)) return 0;
    double x;
    std::memcpy(&x, data, sizeof x);
    const QString text = app::StrOfNumber(x);
    const QString shown = QString::number(x, 'g', 17);
    CheckForm(x, text, shown);
    if (!std::isfinite(x)) return 0;

    if (x != 0) {
        const QString negated = app::StrOfNumber(-x);
        if (negated.mid(1) != text.mid(1)) fuzz::Broken("the sign only changes the first character", shown, negated);
    }

    // Above 1.79769313486231E+308 the 15 digits round past the largest double: such a text
    // overflows when read back, as the rule of at most 15 digits implies.
    const double expected = RoundTo15(x);
    double back = 0;
    try {
        back = app::ValOfText(text);
    } catch (const app::Error& err) {
        if (std::isinf(expected) && err.Number() == app::ErrorNo::Overflow) return 0;
        fuzz::Broken("StrOfNumber's text reads back", shown, text + QStringLiteral(" ") + err.Description());
    }
    if (back != expected) fuzz::Broken("reads back as x to 15 digits", shown, text);
    if (x == std::trunc(x) && std::fabs(x) <= 2147483647.0 && back != x) fuzz::Broken("32-bit integers exactly", shown, text);

    // Shortest: as many significant digits as the shortest text that reads back, when that has
    // at most 15 (leading and trailing zeros are no significant digits of the value).
    char buf[64];
    const auto shortest = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    std::string need;
    for (const char* p = buf; p < shortest.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') need.push_back(*p);
    std::string shownDigits;
    for (QChar c : text.section(u'E', 0, 0))
        if (c >= u'0' && c <= u'9') shownDigits.push_back(static_cast<char>(c.unicode()));
    const auto trimZeros = [](std::string d) {
        d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
        while (!d.empty() && d.back() == '0') d.pop_back();
        return d;
    };
    if (need.size() <= 15 && trimZeros(shownDigits) != trimZeros(need)) fuzz::Broken("the shortest form", shown, text);
    return 0;
}
