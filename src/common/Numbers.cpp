#include "common/Numbers.h"

#include "common/Error.h"
#include "common/LocaleNumber.h"

#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace app {

namespace {

// Decimal digits and exponent of a value: value = 0.d1d2d3... * 10^(exponent + 1),
// i.e. d1.d2d3... * 10^exponent. Digits carry no trailing zeros.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

// Scientific form with `significant` digits; true when it reads back as exactly `value`.
bool ScientificDigits(double value, int significant, Decimal& out) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, significant - 1);
    const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);

    const size_t e = text.find('e');
    out.digits.clear();
    for (size_t i = 0; i < e; ++i)
        if (text[i] >= '0' && text[i] <= '9') out.digits.push_back(text[i]);
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    out.exponent = exponent;
    return back == value;
}

// The shortest form of at most 15 significant digits that gives the value back, else 15 digits.
Decimal ShortestDecimal(double magnitude) {
    // No string shorter than the shortest round-trip form reads back, so start there.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    int shortest = 0;
    for (const char* p = buf; p < res.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') ++shortest;

    Decimal d;
    for (int significant = shortest; significant <= 15; ++significant)
        if (ScientificDigits(magnitude, significant, d)) return d;
    ScientificDigits(magnitude, 15, d);
    return d;
}

// Blanks, tabs and line feeds are skipped; a carriage return ends the number like any other character.
bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}

bool IsAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

int HexDigit(QChar c) {
    if (c >= u'0' && c <= u'9') return c.unicode() - '0';
    if (c >= u'a' && c <= u'f') return c.unicode() - 'a' + 10;
    if (c >= u'A' && c <= u'F') return c.unicode() - 'A' + 10;
    return -1;
}

// Reads the characters of `text` one by one, skipping blanks, tabs and line feeds.
class BlankSkippingReader {
public:
    explicit BlankSkippingReader(const QString& text) : text_(text) { skip(); }
    bool atEnd() const { return pos_ >= text_.size(); }
    QChar peek() const { return atEnd() ? QChar() : text_[pos_]; }
    void next() { ++pos_; skip(); }

private:
    void skip() { while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_; }
    const QString& text_;
    qsizetype pos_ = 0;
};

double ReadRadixInteger(BlankSkippingReader& in, int radix) {
    double result = 0;
    for (;;) {
        const int digit = HexDigit(in.peek());
        if (digit < 0 || digit >= radix) break;
        result = result * radix + digit;
        in.next();
    }
    if (!std::isfinite(result)) RaiseError(ErrorNo::Overflow);
    return result;
}

}  // namespace

namespace {

// Whole numbers under 1E+15 (ids, counts) print as their plain digits: no search for the
// shortest form is needed for them.
bool IsPlainWholeNumber(double value) { return std::fabs(value) < 1e15 && value == std::trunc(value); }

QString WholeNumberText(double value, bool blank) {
    char buf[24];
    char* first = buf + 1;
    const auto res = std::to_chars(first, buf + sizeof buf, static_cast<long long>(value));
    if (blank && value >= 0) *--first = ' ';
    return QString::fromLatin1(first, static_cast<qsizetype>(res.ptr - first));
}

}  // namespace

QString StrOfNumberTrimmed(double value) {
    if (IsPlainWholeNumber(value)) return WholeNumberText(value, false);
    return StrOfNumber(value).trimmed();
}

QString PrefixedNumberTrimmed(QStringView prefix, double value) {
    if (!IsPlainWholeNumber(value)) return prefix.toString() + StrOfNumberTrimmed(value);
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
    const auto digits = static_cast<qsizetype>(res.ptr - buf);
    QString out(prefix.size() + digits, Qt::Uninitialized);
    QChar* o = out.data();
    std::copy(prefix.begin(), prefix.end(), o);
    for (qsizetype i = 0; i < digits; ++i) o[prefix.size() + i] = QLatin1Char(buf[i]);
    return out;
}

QString StrOfNumber(double value) {
    if (IsPlainWholeNumber(value)) return WholeNumberText(value, true);
    if (std::isnan(value)) return QStringLiteral(" NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral(" Inf") : QStringLiteral("-Inf");
    if (value == 0) return QStringLiteral(" 0");   // also -0.0

    const Decimal d = ShortestDecimal(std::fabs(value));
    std::string out(1, value < 0 ? '-' : ' ');

    if (d.exponent >= 15 || d.exponent < -4) {
        out += d.digits[0];
        if (d.digits.size() > 1) {
            out += '.';
            out.append(d.digits, 1);
        }
        out += d.exponent < 0 ? "E-" : "E+";
        const std::string exp = std::to_string(std::abs(d.exponent));
        if (exp.size() < 2) out += '0';
        out += exp;
    } else if (d.exponent < 0) {
        out += '.';
        out.append(static_cast<size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else {
        const size_t intDigits = static_cast<size_t>(d.exponent) + 1;
        if (d.digits.size() <= intDigits) {
            out += d.digits;
            out.append(intDigits - d.digits.size(), '0');
        } else {
            out.append(d.digits, 0, intDigits);
            out += '.';
            out.append(d.digits, intDigits);
        }
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

double ValOfText(const QString& text) {
    BlankSkippingReader in(text);

    if (in.peek() == u'&') {
        in.next();
        const QChar c = in.peek();
        if (c == u'H' || c == u'h') {
            in.next();
            return ReadRadixInteger(in, 16);
        }
        if (c == u'O' || c == u'o') {
            in.next();
            return ReadRadixInteger(in, 8);
        }
        return 0;   // only &H and &O introduce a number
    }

    bool negative = false;
    if (in.peek() == u'+' || in.peek() == u'-') {
        negative = in.peek() == u'-';
        in.next();
    }
    std::string intDigits, fracDigits;
    while (IsAsciiDigit(in.peek())) {
        intDigits.push_back(static_cast<char>(in.peek().unicode()));
        in.next();
    }
    if (in.peek() == u'.') {
        in.next();
        while (IsAsciiDigit(in.peek())) {
            fracDigits.push_back(static_cast<char>(in.peek().unicode()));
            in.next();
        }
    }
    if (intDigits.empty() && fracDigits.empty()) return 0;

    // Exponent; without digits it is not part of the number ("1e" is 1).
    long long exponent = 0;
    const QChar e = in.peek();
    if (e == u'E' || e == u'e' || e == u'D' || e == u'd') {
        in.next();
        bool expNegative = false;
        if (in.peek() == u'+' || in.peek() == u'-') {
            expNegative = in.peek() == u'-';
            in.next();
        }
        while (IsAsciiDigit(in.peek())) {
            // Saturate: anything this far out is overflow or zero anyway.
            if (exponent < 100000) exponent = exponent * 10 + (in.peek().unicode() - '0');
            in.next();
        }
        if (expNegative) exponent = -exponent;
    }

    // Where the first significant digit stands decides overflow versus underflow.
    const size_t firstInt = intDigits.find_first_not_of('0');
    long long magnitude;
    if (firstInt != std::string::npos) {
        magnitude = exponent + static_cast<long long>(intDigits.size() - firstInt) - 1;
    } else {
        const size_t firstFrac = fracDigits.find_first_not_of('0');
        if (firstFrac == std::string::npos) return 0;
        magnitude = exponent - static_cast<long long>(firstFrac) - 1;
    }
    if (magnitude > 400) RaiseError(ErrorNo::Overflow);
    if (magnitude < -400) return 0;

    std::string number = intDigits.empty() ? std::string("0") : intDigits;
    if (!fracDigits.empty()) number += '.' + fracDigits;
    number += 'e' + std::to_string(exponent);
    double result = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), result);
    if (res.ec == std::errc::result_out_of_range) {
        if (magnitude > 0) RaiseError(ErrorNo::Overflow);
        return 0;
    }
    if (!std::isfinite(result)) RaiseError(ErrorNo::Overflow);
    return negative ? -result : result;
}

int32_t ToInt32(double value) {
    if (!std::isfinite(value)) RaiseError(ErrorNo::Overflow);
    const double below = std::floor(value);
    const double fraction = value - below;
    double rounded = below;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0)) rounded = below + 1;
    if (rounded < -2147483648.0 || rounded > 2147483647.0) RaiseError(ErrorNo::Overflow);
    return static_cast<int32_t>(rounded);
}

// The numeric test behind the key filters. QLocale::toDouble is too strict for text being typed
// ("12." fails under German), so the rules are our own:
//  - surrounding blanks are ignored; an optional leading sign ('+', '-' or the locale's signs);
//  - ASCII digits; the locale's group separator may follow a digit (never two in a row, never
//    after the decimal separator), so under German "1.2.3", "12." and "1.000" pass but "1.." fails;
//  - the locale's decimal separator at most once, before or after digits (".5" and "12." pass
//    where '.' is the decimal separator);
//  - an exponent E/e (or the locale's exponential) with optional sign and at least one digit,
//    only after at least one mantissa digit;
//  - at least one mantissa digit; anything else fails.
bool IsNumericText(const QString& text, const QLocale& locale) {
    const QString s = text.trimmed();
    const QString decimal = locale.decimalPoint();
    QString group = locale.groupSeparator();
    if (group == decimal) group.clear();
    const QString exponential = locale.exponential();

    qsizetype i = 0;
    auto startsWith = [&](const QString& token) {
        return !token.isEmpty() && QStringView(s).mid(i).startsWith(token);
    };
    auto isSign = [&]() {
        return startsWith(QStringLiteral("+")) || startsWith(QStringLiteral("-")) ||
               startsWith(locale.positiveSign()) || startsWith(locale.negativeSign());
    };
    auto skipSign = [&]() {
        for (const QString& sign : {QStringLiteral("+"), QStringLiteral("-"), locale.positiveSign(), locale.negativeSign()})
            if (startsWith(sign)) { i += sign.size(); return; }
    };

    if (isSign()) skipSign();

    int digits = 0;
    bool lastWasDigit = false;
    bool seenDecimal = false;
    while (i < s.size()) {
        if (IsAsciiDigit(s[i])) {
            ++digits;
            lastWasDigit = true;
            ++i;
        } else if (startsWith(decimal) && !seenDecimal) {
            seenDecimal = true;
            lastWasDigit = false;
            i += decimal.size();
        } else if (startsWith(group) && !seenDecimal && lastWasDigit) {
            lastWasDigit = false;
            i += group.size();
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (i == s.size()) return true;

    if (startsWith(QStringLiteral("E")) || startsWith(QStringLiteral("e")) || startsWith(exponential)) {
        i += (startsWith(QStringLiteral("E")) || startsWith(QStringLiteral("e"))) ? 1 : exponential.size();
        if (isSign()) skipSign();
        int expDigits = 0;
        while (i < s.size() && IsAsciiDigit(s[i])) { ++expDigits; ++i; }
        return expDigits > 0 && i == s.size();
    }
    return false;
}

bool IsWholeNumberText(const QString& text) {
    // Anchored at the very end: "$" would also match before a final line feed ("7\n").
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([EeDd][+-]?[0-9]+)?")));
    return number.match(text).hasMatch();
}

QString LocaleNumberText(double value, const QLocale& locale) {
    return PointTextForLocale(StrOfNumber(value).trimmed(), locale);
}

}  // namespace app
