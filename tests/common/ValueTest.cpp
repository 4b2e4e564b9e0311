/*
 * Checks how a Value takes its kind from a QVariant, how it converts to text, to a double and to a
 * 32-bit integer, and when two values are equal. The conversion tests first install a German
 * default locale through a scoped guard, because the decimal comma, the digit grouping and the
 * date order they expect depend on it. An empty Value and a Null are kept apart: the first
 * converts to "" and 0, the second raises an Error.
 */
#include "common/Error.h"
#include "support/ErrorNumber.h"
#include "common/Value.h"

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <gtest/gtest.h>

#include <functional>

namespace app {
namespace {

// The user's locale for one test.
class DefaultLocale {
public:
    // saved_ is default-constructed before this body runs, so it already holds the previous
    // default when setDefault replaces it. The destructor puts that one back; otherwise the German
    // formats would carry over into later tests of the same process.
    explicit DefaultLocale(const QLocale& l) { QLocale::setDefault(l); }
    ~DefaultLocale() { QLocale::setDefault(saved_); }
private:
    QLocale saved_;
};

using test::ErrorNumberOf;

TEST(Value, FromVariantSortsQtSqlValues) {
    struct Case {
        QVariant variant;
        Value::Kind kind;
    };
    // A QVariant with a type but no value counts as Null, just like an invalid one, while an empty
    // string that is not null stays Text. Booleans become Number, byte arrays Text, and a date, a
    // time or both together Date.
    const std::vector<Case> cases = {
        {QVariant(), Value::Kind::Null},
        {QVariant(QMetaType::fromType<int>()), Value::Kind::Null},       // how Qt SQL gives a NULL column
        {QVariant(QMetaType::fromType<QString>()), Value::Kind::Null},
        {QVariant(42), Value::Kind::Number},
        {QVariant(2.5), Value::Kind::Number},
        {QVariant(2.5f), Value::Kind::Number},
        {QVariant(qlonglong(1) << 40), Value::Kind::Number},
        {QVariant(qulonglong(7)), Value::Kind::Number},
        {QVariant(7u), Value::Kind::Number},
        {QVariant(true), Value::Kind::Number},
        {QVariant(QStringLiteral("Mandant")), Value::Kind::Text},
        {QVariant(QString("")), Value::Kind::Text},
        {QVariant(QByteArray("abc")), Value::Kind::Text},
        {QVariant(QDate(2026, 12, 22)), Value::Kind::Date},
        {QVariant(QDateTime(QDate(2026, 12, 22), QTime(8, 30))), Value::Kind::Date},
        {QVariant(QTime(8, 30)), Value::Kind::Date},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Value::FromVariant(c.variant).kind(), c.kind) << c.variant.typeName();

    // The kind alone would not show a damaged value. 1 << 40 does not fit into 32 bits, but a
    // double holds it exactly; a bare date gains the time 00:00.
    EXPECT_EQ(Value::FromVariant(QVariant(qlonglong(1) << 40)).number(), 1099511627776.0);
    EXPECT_EQ(Value::FromVariant(QVariant(QByteArray("Größe"))).text(), QStringLiteral("Größe"));
    EXPECT_EQ(Value::FromVariant(QVariant(QDate(2026, 12, 22))).date(), QDateTime(QDate(2026, 12, 22), QTime(0, 0)));
}

TEST(Value, TextForms) {
    DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(Value().ToText(), "");
    EXPECT_EQ(Value::Number(2.5).ToText(), "2,5");
    EXPECT_EQ(Value::Number(-0.5).ToText(), "-0,5");
    EXPECT_EQ(Value::Number(12).ToText(), "12");
    EXPECT_EQ(Value::Text(" Firma ").ToText(), " Firma ");
    // Midnight is left out of the text, any other time is written with seconds. A value made from
    // a bare QTime prints no date, although its kind is Date.
    EXPECT_EQ(Value::Date(QDateTime(QDate(2026, 12, 22), QTime(0, 0))).ToText(), "22.12.2026");
    EXPECT_EQ(Value::Date(QDateTime(QDate(2026, 12, 22), QTime(13, 5, 9))).ToText(), "22.12.2026 13:05:09");
    EXPECT_EQ(Value::FromVariant(QTime(13, 5, 9)).ToText(), "13:05:09");
}

TEST(Value, NumberForms) {
    DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(Value().ToNumber(), 0);
    EXPECT_EQ(Value::Number(2.5).ToNumber(), 2.5);
    EXPECT_EQ(Value::Text("2,5").ToNumber(), 2.5);
    EXPECT_EQ(Value::Text(" 12 ").ToNumber(), 12);
    EXPECT_EQ(Value::Text("1.000").ToNumber(), 1000);     // German grouping first
    EXPECT_EQ(Value::Text("0.25").ToNumber(), 0.25);      // not German, read as C
    EXPECT_EQ(Value::Text("815").ToInt32(), 815);
    // A fraction is dropped without an error, whereas a number outside the 32-bit range is refused
    // (see 3e9 in ConversionErrors).
    EXPECT_EQ(Value::Number(2.5).ToInt32(), 2);
    EXPECT_EQ(Value::FromVariant(QVariant(qlonglong(12))).ToInt32(), 12);
}

TEST(Value, ConversionErrors) {
    DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        const char* what;
        std::function<void()> f;
        int32_t number;
    };
    // Text must be a number as a whole: "12abc" is not read as 12, and empty text is not 0. 3e9 is
    // above 2147483647, the largest int32_t, so it gives Overflow and not TypeMismatch.
    const std::vector<Case> cases = {
        {"null to text", [] { Value::Null().ToText(); }, ErrorNo::InvalidUseOfNull},
        {"null to number", [] { Value::Null().ToNumber(); }, ErrorNo::InvalidUseOfNull},
        {"null to int", [] { Value::FromVariant(QVariant()).ToInt32(); }, ErrorNo::InvalidUseOfNull},
        {"text to number", [] { Value::Text("abc").ToNumber(); }, ErrorNo::TypeMismatch},
        {"empty text to number", [] { Value::Text("").ToNumber(); }, ErrorNo::TypeMismatch},
        {"12abc to number", [] { Value::Text("12abc").ToNumber(); }, ErrorNo::TypeMismatch},
        {"nan text", [] { Value::Text("nan").ToNumber(); }, ErrorNo::TypeMismatch},
        {"date to number", [] { Value::Date(QDateTime::currentDateTime()).ToNumber(); }, ErrorNo::TypeMismatch},
        {"big to int", [] { Value::Number(3e9).ToInt32(); }, ErrorNo::Overflow},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorNumberOf(c.f), c.number) << c.what;

    try {
        Value::Null().ToText();
    } catch (const Error& e) {
        EXPECT_EQ(e.Description(), QStringLiteral("Unzulässige Verwendung von Null"));
    }
}

TEST(Value, Equality) {
    EXPECT_EQ(Value(), Value());
    EXPECT_EQ(Value::Null(), Value::FromVariant(QVariant()));
    EXPECT_EQ(Value::Number(2), Value::FromVariant(2));
    EXPECT_EQ(Value::Text("a"), Value::Text("a"));
    // Equality needs the same kind: the text "2" differs from the number 2 although it would
    // convert to it.
    EXPECT_FALSE(Value() == Value::Null());
    EXPECT_FALSE(Value::Text("2") == Value::Number(2));
    EXPECT_FALSE(Value::Text("a") == Value::Text("b"));
    EXPECT_FALSE(Value::Date(QDateTime(QDate(2026, 1, 1), QTime(0, 0))) ==
                 Value::Date(QDateTime(QDate(2026, 1, 2), QTime(0, 0))));
}

}  // namespace
}  // namespace app
