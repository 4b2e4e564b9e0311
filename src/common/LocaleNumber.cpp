/*
 * Reads a text as a number by trying two grammars on it, the locale's and the program's point
 * form. Each grammar that accepts the text gives a point form, and ValOfText turns both into
 * doubles, so the values can be compared exactly. The number of distinct values left decides
 * whether the reading is certain, ambiguous or invalid. The display functions go the other way and
 * put point forms back into the locale's shape.
 */
#include "common/LocaleNumber.h"

#include "common/Error.h"
#include "common/Numbers.h"

#include <optional>

namespace app {

namespace {

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool IsSpaceLike(QChar c) { return c == u' ' || c == QChar(0x00A0) || c == QChar(0x202F); }
bool IsApostropheLike(QChar c) { return c == u'\'' || c == QChar(0x2019); }

// The characters that count as the locale's group separator. Where the locale groups with a kind
// of blank or apostrophe, every character of that kind does: what a clerk types and what a
// spreadsheet writes differ there.
class GroupSeparator {
public:
    explicit GroupSeparator(const QLocale& locale) {
        const QString group = locale.groupSeparator();
        // A separator of several characters, or one equal to the decimal separator, leaves c_
        // null; matches() then refuses every character and the locale's reading allows no
        // grouping.
        if (group.size() == 1 && group != locale.decimalPoint()) c_ = group[0];
    }
    bool matches(QChar c) const {
        if (c_.isNull()) return false;
        if (IsSpaceLike(c_)) return IsSpaceLike(c);
        if (IsApostropheLike(c_)) return IsApostropheLike(c);
        return c == c_;
    }

private:
    QChar c_;
};

// The value of a point form, or none where ValOfText refuses it (overflow).
std::optional<double> ValueOf(const QString& pointText) {
    // An overflow such as "1E999" only drops this candidate; the other reading can still hold.
    try {
        return ValOfText(pointText);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The locale's reading as a point form, or none.
std::optional<QString> LocaleForm(QStringView s, const QLocale& locale) {
    const QString decimal = locale.decimalPoint();
    const GroupSeparator group(locale);
    qsizetype i = 0;
    QString out;

    auto startsWith = [&](const QString& token) { return !token.isEmpty() && s.mid(i).startsWith(token); };
    // The typographic minus U+2212 becomes an ASCII '-', because ValOfText knows no other minus. A
    // plus is skipped, so the point form starts with its digits.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-' || s[i] == QChar(0x2212))) {
        if (s[i] != u'+') out += u'-';
        ++i;
    } else if (startsWith(locale.negativeSign())) {
        out += u'-';
        i += locale.negativeSign().size();
    } else if (startsWith(locale.positiveSign())) {
        i += locale.positiveSign().size();
    }

    // Integer digits; once grouped, the first group has one to three digits and no leading zero,
    // every later group exactly three.
    int digits = 0;
    int groupDigits = 0;
    bool grouped = false;
    while (i < s.size()) {
        if (IsDigit(s[i])) {
            out += s[i];
            ++digits;
            ++groupDigits;
            if (grouped && groupDigits > 3) return std::nullopt;
            ++i;
        } else if (group.matches(s[i])) {
            if (groupDigits == 0 || (grouped ? groupDigits != 3 : groupDigits > 3)) return std::nullopt;
            // Before the first separator groupDigits counts back to the number's first digit.
            // Under German "0.125" is refused here, which leaves 0.125 from the point form as its
            // one reading.
            if (!grouped && s[i - groupDigits] == u'0') return std::nullopt;
            grouped = true;
            groupDigits = 0;
            ++i;
        } else {
            break;
        }
    }
    // The loop checks a group only when the next separator comes, so the last one is checked here:
    // German "1.25" has two digits after its separator and fails.
    if (grouped && groupDigits != 3) return std::nullopt;

    if (startsWith(decimal)) {
        i += decimal.size();
        out += u'.';
        while (i < s.size() && IsDigit(s[i])) {
            out += s[i++];
            ++digits;
        }
    }
    // digits counts both sides of the separator, so under German ",5" passes and a lone "," does
    // not.
    if (digits == 0) return std::nullopt;

    if (i < s.size()) {
        const QString exponential = locale.exponential();
        if (s[i] == u'E' || s[i] == u'e') ++i;
        else if (startsWith(exponential)) i += exponential.size();
        else return std::nullopt;
        out += u'E';
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-' || s[i] == QChar(0x2212))) {
            out += s[i] == u'+' ? u'+' : u'-';
            ++i;
        }
        int expDigits = 0;
        while (i < s.size() && IsDigit(s[i])) {
            out += s[i++];
            ++expDigits;
        }
        // Text left over after the exponent refuses the whole reading, where ValOfText would just
        // stop reading.
        if (expDigits == 0 || i < s.size()) return std::nullopt;
    }
    return out;
}

// The program's own point form, or none.
std::optional<QString> PointForm(const QString& s) {
    if (!IsWholeNumberText(s)) return std::nullopt;
    return s.startsWith(u'+') ? s.mid(1) : s;
}

}  // namespace

LocaleNumberReading ReadLocaleNumber(const QString& text, const QLocale& locale) {
    const QString s = text.trimmed();
    LocaleNumberReading result;

    struct Candidate {
        QString pointText;
        double value;
    };
    std::vector<Candidate> candidates;
    for (const auto& form : {LocaleForm(s, locale), PointForm(s)}) {
        if (!form) continue;
        const auto value = ValueOf(*form);
        if (!value) continue;
        // "12" fits both grammars with the same value, so the second is dropped and the result is
        // certain. The locale's form is tried first, so its text is the one kept.
        if (!candidates.empty() && candidates.front().value == *value) continue;
        candidates.push_back({*form, *value});
    }

    if (candidates.size() == 1) {
        result.kind = LocaleNumberReading::Kind::Value;
        result.pointText = candidates.front().pointText;
        result.value = candidates.front().value;
    } else if (candidates.size() == 2) {
        result.kind = LocaleNumberReading::Kind::Ambiguous;
        result.readings = {candidates[0].pointText, candidates[1].pointText};
    }
    return result;
}

QString PointTextForLocale(const QString& pointText, const QLocale& locale) {
    QString text = pointText;
    QString sign;
    if (text.startsWith(u'-')) {
        sign = locale.negativeSign();
        text.remove(0, 1);
    }
    // The sign is already off, so the zero lands between sign and separator.
    if (text.startsWith(u'.')) text.prepend(u'0');
    const qsizetype point = text.indexOf(u'.');
    if (point >= 0) text.replace(point, 1, locale.decimalPoint());
    return sign + text;
}

QString LocaleNumberProblem(const LocaleNumberReading& reading, const QLocale& locale) {
    switch (reading.kind) {
    case LocaleNumberReading::Kind::Value:
        return {};
    case LocaleNumberReading::Kind::Ambiguous:
        // The arg call with two texts fills both places in one pass, so neither reading is
        // searched for place markers.
        return QStringLiteral("mehrdeutig: %1 oder %2")
            .arg(PointTextForLocale(reading.readings.value(0), locale),
                 PointTextForLocale(reading.readings.value(1), locale));
    case LocaleNumberReading::Kind::Invalid:
        break;
    }
    return QStringLiteral("keine Zahl");
}

}  // namespace app
