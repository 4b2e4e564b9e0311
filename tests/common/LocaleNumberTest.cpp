#include "common/LocaleNumber.h"
#include "common/Numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace app {
namespace {

const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kFrench(QLocale::French, QLocale::France);
const QLocale kSwiss(QLocale::German, QLocale::Switzerland);

using Kind = LocaleNumberReading::Kind;

struct Case {
    const QLocale* locale;
    QString text;
    Kind kind;
    QString pointText;        // Kind::Value: the point form; Kind::Ambiguous: "first|second"
};

std::string Describe(const Case& c) {
    return (c.locale->name() + QStringLiteral(" \"") + c.text + QLatin1Char('"')).toStdString();
}

TEST(LocaleNumber, ReadingsOfPastedText) {
    const std::vector<Case> cases = {
        // German: the comma is the decimal separator, the point groups thousands
        {&kGerman, "12,5", Kind::Value, "12.5"},
        {&kGerman, "1.234,5", Kind::Value, "1234.5"},
        {&kGerman, "1.234.567", Kind::Value, "1234567"},
        {&kGerman, "1.234.567,25", Kind::Value, "1234567.25"},
        {&kGerman, "-1.234,50", Kind::Value, "-1234.50"},
        {&kGerman, "+7", Kind::Value, "7"},
        {&kGerman, ",5", Kind::Value, ".5"},
        {&kGerman, "12,", Kind::Value, "12."},
        {&kGerman, "1,5E3", Kind::Value, "1.5E3"},
        {&kGerman, "2,5e-3", Kind::Value, "2.5E-3"},
        {&kGerman, " \t12,5\n", Kind::Value, "12.5"},
        {&kGerman, "\u22123,5", Kind::Value, "-3.5"},
        // German: a point that cannot group is the program's own decimal point (what a box shows)
        {&kGerman, "2.5", Kind::Value, "2.5"},
        {&kGerman, ".5", Kind::Value, ".5"},
        {&kGerman, "-.25", Kind::Value, "-.25"},
        {&kGerman, "12.", Kind::Value, "12."},
        {&kGerman, "12.75", Kind::Value, "12.75"},
        {&kGerman, "1.2345", Kind::Value, "1.2345"},
        {&kGerman, "0.250", Kind::Value, "0.250"},
        {&kGerman, "1E+16", Kind::Value, "1E+16"},
        {&kGerman, "1.5D3", Kind::Value, "1.5D3"},
        {&kGerman, "1250", Kind::Value, "1250"},
        // German: one group of three after a point reads two ways
        {&kGerman, "1.250", Kind::Ambiguous, "1250|1.250"},
        {&kGerman, "1.000", Kind::Ambiguous, "1000|1.000"},
        {&kGerman, "-999.999", Kind::Ambiguous, "-999999|-999.999"},
        // German: neither reading holds
        {&kGerman, "", Kind::Invalid, ""},
        {&kGerman, "   ", Kind::Invalid, ""},
        {&kGerman, ",", Kind::Invalid, ""},
        {&kGerman, ".", Kind::Invalid, ""},
        {&kGerman, "12,5,3", Kind::Invalid, ""},
        {&kGerman, "1.23,5", Kind::Invalid, ""},
        {&kGerman, "1.2.3", Kind::Invalid, ""},
        {&kGerman, "1..234", Kind::Invalid, ""},
        {&kGerman, "1.234.", Kind::Invalid, ""},
        {&kGerman, "12,5.3", Kind::Invalid, ""},
        {&kGerman, "1,234.5", Kind::Invalid, ""},
        {&kGerman, "12 kg", Kind::Invalid, ""},
        {&kGerman, "12,5 \u20ac", Kind::Invalid, ""},
        {&kGerman, "&H10", Kind::Invalid, ""},
        {&kGerman, "1E", Kind::Invalid, ""},
        {&kGerman, "1E999", Kind::Invalid, ""},
        {&kGerman, "12\n13", Kind::Invalid, ""},
        {&kGerman, QString::fromLatin1("1\0002", 3), Kind::Invalid, ""},
        // English: the point is the decimal separator in both readings, the comma groups
        {&kEnglish, "2.5", Kind::Value, "2.5"},
        {&kEnglish, "1,250", Kind::Value, "1250"},
        {&kEnglish, "1,234.5", Kind::Value, "1234.5"},
        {&kEnglish, "1.250", Kind::Value, "1.250"},
        {&kEnglish, "2,5", Kind::Invalid, ""},
        {&kEnglish, "12,5", Kind::Invalid, ""},
        {&kEnglish, "1.234,5", Kind::Invalid, ""},
        // French: blanks of every kind group, the comma is the decimal separator
        {&kFrench, "1\u202f234,5", Kind::Value, "1234.5"},
        {&kFrench, "1\u00a0234,5", Kind::Value, "1234.5"},
        {&kFrench, "1 234", Kind::Value, "1234"},
        {&kFrench, "1.250", Kind::Value, "1.250"},
        {&kFrench, "1 23", Kind::Invalid, ""},
        // Swiss German: the apostrophe groups, the point is the decimal separator
        {&kSwiss, "1\u2019250.5", Kind::Value, "1250.5"},
        {&kSwiss, "1'250", Kind::Value, "1250"},
        {&kSwiss, "1.250", Kind::Value, "1.250"},
        {&kSwiss, "1,5", Kind::Invalid, ""},
    };
    for (const auto& c : cases) {
        const LocaleNumberReading r = ReadLocaleNumber(c.text, *c.locale);
        EXPECT_EQ(r.kind, c.kind) << Describe(c);
        if (c.kind == Kind::Value) {
            EXPECT_EQ(r.pointText, c.pointText) << Describe(c);
            // Exact: the value is what the point form reads as, bit for bit.
            EXPECT_EQ(r.value, ValOfText(c.pointText)) << Describe(c);
        } else if (c.kind == Kind::Ambiguous) {
            EXPECT_EQ(r.readings.join(u'|'), c.pointText) << Describe(c);
        }
    }
}

TEST(LocaleNumber, ValuesAreExactDecimalsNotBinaryArithmetic) {
    // Digits beyond what a double holds, and decimals with no exact binary form: the value is
    // the correctly rounded one of the whole digit string, as ValOfText reads the point form.
    const std::vector<std::pair<QString, QString>> cases = {
        {"0,1", "0.1"},
        {"0,30000000000000004", "0.30000000000000004"},
        {"1.234.567,891234567890123", "1234567.891234567890123"},
        {"9.007.199.254.740.993", "9007199254740993"},
        {"0,000000000000000000001", "0.000000000000000000001"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const auto& [german, point] : cases) {
        const auto r = ReadLocaleNumber(german, kGerman);
        ASSERT_TRUE(r.ok()) << german.toStdString();
        EXPECT_EQ(r.pointText, point);
        EXPECT_EQ(r.value, ValOfText(point)) << german.toStdString();
    }
    EXPECT_EQ(ReadLocaleNumber("0,1", kGerman).value, 0.1);
    EXPECT_NE(ReadLocaleNumber("0,30000000000000004", kGerman).value, 0.3);
}

TEST(LocaleNumber, WhatTheProgramShowsReadsBackToTheSameValue) {
    // A list cell (locale form), a box (point form) and a grouped number from a spreadsheet are
    // read as the number they stand for, under both locales.
    std::mt19937_64 random(7316);
    std::uniform_real_distribution<double> magnitude(-12, 18);
    std::uniform_int_distribution<long long> big(1'000'000, 999'999'999'999'999);
    for (int i = 0; i < 3000; ++i) {
        const double v = std::pow(10.0, magnitude(random)) * ((i % 3 == 0) ? -1 : 1);
        const double shown = ValOfText(StrOfNumber(v));
        for (const QLocale* locale : {&kGerman, &kEnglish, &kFrench, &kSwiss}) {
            const auto cell = ReadLocaleNumber(LocaleNumberText(v, *locale), *locale);
            ASSERT_TRUE(cell.ok()) << LocaleNumberText(v, *locale).toStdString();
            EXPECT_EQ(cell.value, shown);
            const auto box = ReadLocaleNumber(StrOfNumber(v), *locale);
            ASSERT_TRUE(box.ok()) << StrOfNumber(v).toStdString();
            EXPECT_EQ(box.value, shown);
            const long long n = big(random);
            const auto grouped = ReadLocaleNumber(locale->toString(n), *locale);
            ASSERT_TRUE(grouped.ok()) << locale->toString(n).toStdString();
            EXPECT_EQ(grouped.value, static_cast<double>(n));
        }
    }
}

TEST(LocaleNumber, ProblemNamesBothReadingsInTheLocalesForm) {
    EXPECT_EQ(LocaleNumberProblem(ReadLocaleNumber("1.250", kGerman), kGerman), "mehrdeutig: 1250 oder 1,250");
    EXPECT_EQ(LocaleNumberProblem(ReadLocaleNumber("-999.999", kGerman), kGerman),
              "mehrdeutig: -999999 oder -999,999");
    EXPECT_EQ(LocaleNumberProblem(ReadLocaleNumber("12 kg", kGerman), kGerman), "keine Zahl");
    EXPECT_EQ(LocaleNumberProblem(ReadLocaleNumber("12,5", kGerman), kGerman), "");
    EXPECT_EQ(PointTextForLocale("-.5", kGerman), "-0,5");
    EXPECT_EQ(PointTextForLocale("1E+16", kGerman), "1E+16");
    EXPECT_EQ(PointTextForLocale("12.5", kEnglish), "12.5");
}

}  // namespace
}  // namespace app
