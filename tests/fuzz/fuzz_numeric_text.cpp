// The numeric test under the German locale is the C locale's test with '.' and ',' swapped:
//   IsNumericText(text, German) == IsNumericText(swap(text), C)
// (German: decimal ',', group '.'; C: decimal '.', group ','; both take '+', '-' and E/e).
// Further: a text and its trimmed form get the same answer, and no text without an ASCII digit
// passes, under any locale tried.
#include "FuzzSupport.h"
#include "common/Numbers.h"

#include <QLocale>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QLocale c = QLocale::c();
    static const QLocale german(QLocale::German, QLocale::Germany);
    static const QLocale others[] = {QLocale(QLocale::Swedish), QLocale(QLocale::Arabic, QLocale::Egypt),
                                     QLocale(QLocale::French, QLocale::Switzerland), QLocale(QLocale::Hindi)};
    const QString s = fuzz::TextOf(data, size);

    QString swapped = s;
    for (QChar& ch : swapped) {
        if (ch == u'.') ch = u',';
        else if (ch == u',') ch = u'.';
    }
    const bool de = app::IsNumericText(s, german);
    if (de != app::IsNumericText(swapped, c))
        fuzz::Broken("German test is the C test with '.' and ',' swapped", s, de ? "German accepts" : "German refuses");

    bool digit = false;
    for (QChar ch : s)
        if (ch >= u'0' && ch <= u'9') digit = true;
    for (const QLocale* l : {&c, &german, &others[0], &others[1], &others[2], &others[3]}) {
        const bool ok = app::IsNumericText(s, *l);
        if (ok != app::IsNumericText(s.trimmed(), *l)) fuzz::Broken("trimming does not change the answer", s, l->name());
        if (ok && !digit) fuzz::Broken("no number without a digit", s, l->name());
    }
    return 0;
}
