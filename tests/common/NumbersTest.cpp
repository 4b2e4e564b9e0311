/*
 * Checks the conversions between numbers and text in both directions, rounding to 32-bit integers,
 * and the tests of whether a text is a number. StrOfNumber and ValOfText are tied together by a
 * round trip over random values, and the shape test is run on what StrOfNumber writes. Point-form
 * functions do not depend on a locale; IsNumericText and LocaleNumberText are checked under a
 * German and an English one. Values are compared exactly, without a tolerance, so a conversion
 * that is off by the last bit fails.
 */
#include "common/Error.h"
#include "common/Numbers.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace app {
namespace {

// German uses the comma as decimal separator and the point for grouping, English the other way
// round, so the same text can get opposite answers.
const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// The expected texts are plain ASCII, which is why the tests can read them as Latin-1.
struct NumberText {
    double value;
    const char* text;
};

// A number that is not negative starts with a blank in place of the sign, and a negative zero
// counts as zero. At most 15 significant digits are written: 0.1 + 0.2 is stored as
// 0.30000000000000004 and comes out as .3. Rounding comes before the choice of form, so
// 999999999999999.9 becomes 1E+15.
TEST(StrOfNumber, FormsOfTheClassicRule) {
    const std::vector<NumberText> cases = {
        // zero and sign
        {0.0, " 0"}, {-0.0, " 0"}, {27, " 27"}, {-27, "-27"}, {100, " 100"},
        // below 1: no zero before the point
        {0.5, " .5"}, {-0.25, "-.25"}, {0.1, " .1"}, {0.0001, " .0001"}, {-0.0001, "-.0001"},
        // halves and plain fractions
        {2.5, " 2.5"}, {-2.5, "-2.5"}, {12.5, " 12.5"}, {1234567.891, " 1234567.891"},
        // more than 15 significant digits fall back to 15
        {0.1 + 0.2, " .3"}, {1.0 / 3, " .333333333333333"}, {2.0 / 3, " .666666666666667"},
        {-1.0 / 3, "-.333333333333333"}, {123456789012345.0, " 123456789012345"},
        {1234567890123456.0, " 1.23456789012346E+15"},
        // large magnitudes: exponent form from 1E+15 on (also when rounding reaches it)
        {1e15, " 1E+15"}, {999999999999999.9, " 1E+15"}, {99999999999999.9, " 99999999999999.9"},
        {1.5e20, " 1.5E+20"}, {-123456789012345678901.0, "-1.23456789012346E+20"},
        {1e300, " 1E+300"}, {std::numeric_limits<double>::max(), " 1.79769313486232E+308"},
        // small magnitudes: exponent form below 1E-04
        {0.00001, " 1E-05"}, {-0.00001, "-1E-05"}, {1.5e-7, " 1.5E-07"}, {0.000099, " 9.9E-05"},
        {1e-100, " 1E-100"}, {std::numeric_limits<double>::denorm_min(), " 5E-324"},
        // error numbers of the database components
        {-2147217900.0, "-2147217900"}, {2147483647.0, " 2147483647"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrOfNumber(c.value), QString::fromLatin1(c.text)) << "value " << c.value;
}

TEST(StrOfNumber, TrimmedDropsOnlyTheLeadingBlank) {
    EXPECT_EQ(StrOfNumberTrimmed(27), "27");
    EXPECT_EQ(StrOfNumberTrimmed(0.5), ".5");
    EXPECT_EQ(StrOfNumberTrimmed(-0.5), "-.5");
}

TEST(StrOfNumber, PrefixedIsThePrefixAndTheTrimmedText) {
    // The values 999,999,999,999,999 and 1e15 lie on either side of the switch to exponent form,
    // where a shortcut for whole numbers would be likeliest to differ from the composed text.
    for (const double v : {0.0, 27.0, -42.0, 999'999'999'999'999.0, 1e15, 0.5, -2.25, 1e-5})
        EXPECT_EQ(PrefixedNumberTrimmed(u"ID", v), QStringLiteral("ID") + StrOfNumberTrimmed(v)) << "value " << v;
}

// Every value with at most 15 significant digits comes back unchanged through its text.
TEST(StrOfNumber, RoundTripsThroughValOfText) {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937_64 random(7316);
    // The upper bound is the largest number with 15 digits. With more digits StrOfNumber would
    // round and the exact comparison below would fail.
    std::uniform_int_distribution<long long> mantissa(1, 999'999'999'999'999LL);
    std::uniform_int_distribution<int> exponent(-40, 40);
    for (int i = 0; i < 5000; ++i) {
        // Building the value from decimal text gives the double nearest to those digits;
        // multiplying by a power of ten could add a rounding error. The exponents keep it between
        // 1e-40 and about 1e55, far from overflow.
        const std::string text = std::to_string(mantissa(random)) + "e" + std::to_string(exponent(random));
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        if (i % 2) value = -value;
        const QString shown = StrOfNumber(value);
        ASSERT_EQ(ValOfText(shown), value) << text << " shown as " << shown.toStdString();
    }
}

// Reading stops at the first character that cannot continue the number, and what came before
// counts. Blanks, tabs and line feeds are skipped even between digits, but a carriage return ends
// the number: "1\n2\r3" gives 12. An incomplete exponent is dropped, so "1e+" is 1. Text without a
// leading number gives 0 and not an error.
TEST(ValOfText, ReadsTheLeadingNumber) {
    const std::vector<std::pair<const char*, double>> cases = {
        // blanks, tabs and line feeds anywhere
        {" 1 2 3", 123}, {"1\t2", 12}, {"1\n2\r3", 12}, {"  -.25", -0.25}, {"- 5", -5}, {"1 . 5", 1.5},
        // sign, point, what ends the number
        {"12.5", 12.5}, {"+7", 7}, {"-1.5", -1.5}, {".5", 0.5}, {"12,5", 12}, {"1 000,50", 1000},
        {"12abc", 12}, {"1.2.3", 1.2}, {"5-3", 5}, {"1..5", 1},
        // exponents E and D, incomplete exponents
        {"1d2", 100}, {"1D-2", 0.01}, {"1.5E3", 1500}, {"1.5e+3", 1500}, {"1 e 2", 100},
        {"1e", 1}, {"1e+", 1}, {"1E-", 1}, {"2ex", 2}, {"1e-400", 0}, {"0e999999", 0},
        // hexadecimal and octal
        {"&HFF", 255}, {"&hff", 255}, {"&H 1 0", 16}, {"&HFFFFFFFF", 4294967295.0}, {"&O17", 15},
        {"&o17", 15}, {"&17", 0}, {"&O18", 1}, {"&H", 0}, {"&Hxyz", 0}, {"&8", 0}, {"&", 0},
        // no leading number
        {"abc", 0}, {"", 0}, {".", 0}, {"-", 0}, {"+.", 0}, {"e5", 0}, {",5", 0}, {"-&H10", 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ValOfText(QString::fromUtf8(text)), expected) << '"' << text << '"';
}

// Each result must be the double nearest to the whole digit string, the same one the compiler
// makes of the literal.
TEST(ValOfText, ConvertsDecimalsExactly) {
    EXPECT_EQ(ValOfText("0.1"), 0.1);
    EXPECT_EQ(ValOfText("3.14159265358979"), 3.14159265358979);
    EXPECT_EQ(ValOfText("1.7976931348623157e308"), std::numeric_limits<double>::max());
    EXPECT_EQ(ValOfText("123456789012345678901234567890"), 1.2345678901234568e29);
    EXPECT_EQ(ValOfText("0.000000000000000000000000000001"), 1e-30);
}

TEST(ValOfText, NonFiniteResultIsOverflow) {
    // 1.8e308 lies just above the largest double, about 1.7977e308. The 400 nines and the 300
    // hexadecimal digits, about 1e361, overflow without any exponent. A result too small is no
    // error: "1e-400" reads as 0 above.
    for (const QString& text : {QStringLiteral("1e400"), QStringLiteral("-1e309"), QStringLiteral("1.8e308"),
                                QString(400, u'9'), QStringLiteral("&H") + QString(300, u'F')}) {
        try {
            ValOfText(text);
            // ADD_FAILURE does not leave the loop, so the remaining texts are still tried.
            ADD_FAILURE() << "no error for " << text.left(20).toStdString();
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), ErrorNo::Overflow);
            EXPECT_EQ(e.Description(), QStringLiteral("Überlauf"));
        }
    }
}

// A half goes to the even neighbour: 2.5 to 2, but 3.5 to 4. The range applies to the rounded
// value, so -2147483648.5 still fits, as its even neighbour is the smallest int32.
TEST(ToInt32, RoundsHalvesToEven) {
    const std::vector<std::pair<double, int32_t>> cases = {
        {2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2}, {-0.5, 0},
        {2.4, 2}, {2.6, 3}, {-2.6, -3}, {0.0, 0}, {27.0, 27},
        {2147483647.0, 2147483647}, {2147483647.4, 2147483647},
        {-2147483648.0, INT32_MIN}, {-2147483648.5, INT32_MIN},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(ToInt32(value), expected) << "value " << value;
}

TEST(ToInt32, OutsideTheRangeIsOverflow) {
    // 2147483647.5 fails because its even neighbour is 2147483648, one past the range;
    // -2147483648.6 rounds to -2147483649. NaN is listed separately because comparisons with it
    // are false, so a plain range check can let it through.
    for (double value : {2147483647.5, 2147483648.0, -2147483648.6, -2147483649.0, 1e300,
                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        try {
            ToInt32(value);
            ADD_FAILURE() << "no error for " << value;
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), ErrorNo::Overflow) << value;
        }
    }
}

// One text with the answer expected under each locale.
struct NumericCase {
    const char* text;
    bool german;
    bool english;
};

// Group sizes are not checked: "1.2.3" passes under German and "1,2,3" under English. What counts
// is that no grouping follows the decimal separator, so "1.5,3" is fine in German, where the comma
// comes last, and refused in English.
TEST(IsNumericText, GermanAndEnglishLocales) {
    const std::vector<NumericCase> cases = {
        // digits; a point after a digit can always be typed
        {"0", true, true}, {"7", true, true}, {"12", true, true}, {"12.", true, true}, {"1.5", true, true},
        {"12.5", true, true},
        // no digit
        {"", false, false}, {".", false, false}, {",", false, false}, {"-", false, false},
        {"abc", false, false}, {"  ", false, false},
        // a second point: grouping under German, refused where '.' is the decimal separator
        {"1.2.3", true, false}, {"1..", false, false}, {"1.000", true, true}, {"1.2.", true, false},
        // a leading point is a decimal only where '.' is the decimal separator
        {".5", false, true}, {",5", true, false},
        // the locale's decimal separator once; grouping never after it
        {"12,5", true, true}, {"12,", true, true}, {"1,2,3", false, true}, {"1,5.3", false, true},
        {"1.5,3", true, false},
        // signs, blanks, exponents
        {"-12", true, true}, {"+1", true, true}, {" 12 ", true, true}, {"1 2", false, false},
        {"1e5", true, true}, {"1E+5", true, true}, {"2,5E-3", true, true}, {"2.5E-3", true, true}, {"1e", false, false},
        {"e5", false, false}, {"1e5.", false, false}, {"12a", false, false}, {"--1", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNumericText(QString::fromUtf8(c.text), kGerman), c.german) << "German \"" << c.text << '"';
        EXPECT_EQ(IsNumericText(QString::fromUtf8(c.text), kEnglish), c.english) << "English \"" << c.text << '"';
    }
}

// Stricter than ValOfText, which skips blanks and ignores a tail: "3 Stk" reads as 3 there but is
// refused here, as are blanks at either end and the &H form.
TEST(IsWholeNumberText, WhatValOfTextReadsInFullInTheFormStrOfNumberWrites) {
    const std::pair<const char*, bool> cases[] = {
        {"0", true},    {"12", true},    {"12.", true},   {".5", true},    {"-.5", true},  {"+3", true},
        {"12.5", true}, {"1E+16", true}, {"1.5E-05", true}, {"2d3", true},  {"1e5", true},
        {"", false},    {".", false},    {"-", false},    {"1.2.", false}, {"1..", false}, {"12,5", false},
        {" 5", false},  {"5 ", false},   {"1 2", false},  {"3 Stk", false}, {"1e", false}, {"1E+", false},
        {"&H10", false}, {"e5", false},  {"--1", false},  {"1.5E-3.", false},
        // A line feed or return before the end or the start is not part of a number either.
        {"7\n", false}, {"12.5\n", false}, {"1E5\n", false}, {"\n7", false}, {"7\r\n", false}, {"7\n8", false},
    };
    for (const auto& [text, whole] : cases) EXPECT_EQ(IsWholeNumberText(QString::fromLatin1(text)), whole) << text;
    // Every text StrOfNumber writes passes, and so does it with a digit typed at its end.
    for (double v : {0.5, -0.5, 3.0, -1234.5, 1e16, 1.5e-5, 1.0 / 3, -2.5e100}) {
        // The blank that stands for the sign has to go first, since a leading blank is refused.
        const QString shown = StrOfNumber(v).trimmed();
        EXPECT_TRUE(IsWholeNumberText(shown)) << shown.toStdString();
        // Only the form counts, not the size: -2.5E+100 with a 7 added becomes -2.5E+1007, beyond
        // any double, and still passes.
        EXPECT_TRUE(IsWholeNumberText(shown + QLatin1Char('7'))) << shown.toStdString();
    }
}

// Unlike StrOfNumber, this form has a zero before the separator and no leading blank. Thousands
// are not grouped, so 1234567 looks the same under both locales. The limit of 15 digits and the
// exponent form stay as they are there.
TEST(LocaleNumberText, UsesTheLocaleSeparatorAndALeadingZero) {
    struct Case {
        double value;
        const char* german;
        const char* english;
    };
    const std::vector<Case> cases = {
        {2.5, "2,5", "2.5"}, {0.5, "0,5", "0.5"}, {-0.25, "-0,25", "-0.25"}, {12.5, "12,5", "12.5"},
        {0, "0", "0"}, {27, "27", "27"}, {1234567, "1234567", "1234567"}, {1.0 / 3, "0,333333333333333", "0.333333333333333"},
        {1e20, "1E+20", "1E+20"}, {1.5e20, "1,5E+20", "1.5E+20"}, {-1.5e-7, "-1,5E-07", "-1.5E-07"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocaleNumberText(c.value, kGerman), QString::fromUtf8(c.german)) << c.value;
        EXPECT_EQ(LocaleNumberText(c.value, kEnglish), QString::fromUtf8(c.english)) << c.value;
    }
}

}  // namespace
}  // namespace app
