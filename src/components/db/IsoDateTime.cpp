/*
 * Reads a text of fixed layout as a date, with a time when one follows. The length is checked
 * before any fixed position is read, then the separators, the digits and finally the calendar.
 */
#include "components/db/IsoDateTime.h"

#include <algorithm>

namespace app {

namespace {

// Returns -1 for anything but ASCII digits, signs and blanks included. The caller must have
// checked that the range lies inside the text.
int Digits(QStringView s, qsizetype at, qsizetype count) {
    int v = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

}  // namespace

std::optional<QDateTime> IsoDateTime(QStringView s) {
    const qsizetype n = s.size();
    if (n != 10 && n < 16) return std::nullopt;
    if (s[4] != u'-' || s[7] != u'-') return std::nullopt;
    const int y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
    if (y < 0 || mo < 0 || d < 0) return std::nullopt;
    const QDate date(y, mo, d);
    if (!date.isValid()) return std::nullopt;
    if (n == 10) return QDateTime(date, QTime(0, 0));

    if ((s[10] != u' ' && s[10] != u'T') || s[13] != u':') return std::nullopt;
    const int h = Digits(s, 11, 2), mi = Digits(s, 14, 2);
    int sec = 0, ms = 0;
    if (h < 0 || mi < 0) return std::nullopt;
    if (n > 16) {
        if (n < 19 || s[16] != u':') return std::nullopt;
        sec = Digits(s, 17, 2);
        if (sec < 0) return std::nullopt;
        if (n > 19) {
            const qsizetype frac = n - 20;
            if (s[19] != u'.' || frac < 1 || frac > 9) return std::nullopt;
            // The whole fraction must be digits, though three count; nine digits still fit an int.
            const int f = Digits(s, 20, frac);
            if (f < 0) return std::nullopt;
            const int ms3 = Digits(s, 20, std::min<qsizetype>(frac, 3));
            // Scales to milliseconds: ".5" gives 500, ".05" gives 50, ".123456" is cut to 123.
            ms = frac >= 3 ? ms3 : (frac == 2 ? ms3 * 10 : ms3 * 100);
        }
    }
    const QTime time(h, mi, sec, ms);
    if (!time.isValid()) return std::nullopt;
    return QDateTime(date, time);
}

}  // namespace app
