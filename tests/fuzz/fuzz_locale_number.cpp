// A pasted text read in the user's locale, under several locales:
//  - a value's point form is what ValOfText reads whole (IsWholeNumberText), and its value is
//    exactly ValOfText of that form;
//  - an ambiguous text names two readings of different values, each a point form;
//  - surrounding white space changes nothing, and no text without an ASCII digit is a number.
#include "FuzzSupport.h"
#include "common/LocaleNumber.h"
#include "common/Numbers.h"

#include <QLocale>

using app::LocaleNumberReading;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QLocale locales[] = {QLocale(QLocale::German, QLocale::Germany), QLocale::c(),
                                      QLocale(QLocale::French, QLocale::France), QLocale(QLocale::German, QLocale::Switzerland),
                                      QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Hindi)};
    const QString s = fuzz::TextOf(data, size);
    bool digit = false;
    for (QChar ch : s)
        if (ch >= u'0' && ch <= u'9') digit = true;

    for (const QLocale& l : locales) {
        const LocaleNumberReading r = app::ReadLocaleNumber(s, l);
        const LocaleNumberReading trimmed = app::ReadLocaleNumber(s.trimmed(), l);
        if (r.kind != trimmed.kind || r.pointText != trimmed.pointText || r.readings != trimmed.readings)
            fuzz::Broken("surrounding white space changes nothing", s, l.name());
        switch (r.kind) {
        case LocaleNumberReading::Kind::Value:
            if (!digit) fuzz::Broken("no number without a digit", s, l.name());
            if (!app::IsWholeNumberText(r.pointText)) fuzz::Broken("a value's point form reads whole", s, r.pointText);
            if (app::ValOfText(r.pointText) != r.value) fuzz::Broken("the value is ValOfText of its point form", s, r.pointText);
            break;
        case LocaleNumberReading::Kind::Ambiguous:
            if (r.readings.size() != 2) fuzz::Broken("two readings", s, l.name());
            for (const QString& reading : r.readings)
                if (!app::IsWholeNumberText(reading)) fuzz::Broken("each reading is a point form", s, reading);
            if (app::ValOfText(r.readings[0]) == app::ValOfText(r.readings[1]))
                fuzz::Broken("the readings differ in value", s, r.readings.join(u'|'));
            break;
        case LocaleNumberReading::Kind::Invalid:
            break;
        }
    }
    return 0;
}
