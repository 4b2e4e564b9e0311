/*
 * Checks how error numbers become German texts, how anything thrown becomes an Error, and how an
 * Error is laid out as message box text. The conversion tests go through one helper that throws,
 * catches and converts, so each case needs just a lambda. The box tests compare whole strings,
 * including line ends, tabs and blanks, so any change in the layout shows up here.
 */
#include "common/Error.h"
#include "common/ErrorBoxes.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace app {
namespace {

TEST(Error, GermanDescriptions) {
    // The last entry, 123456, has no text of its own and gets the general one. The loop further
    // down uses it as the yardstick for numbers that must have their own.
    const std::vector<std::pair<int32_t, const char*>> cases = {
        {ErrorNo::Overflow, "Überlauf"},
        {ErrorNo::TypeMismatch, "Typen unverträglich"},
        {ErrorNo::InvalidUseOfNull, "Unzulässige Verwendung von Null"},
        {ErrorNo::InvalidProperty, "Ungültiger Eigenschaftswert"},
        {ErrorNo::InvalidIndex, "Ungültiger Eigenschaftenarray-Index"},
        {ErrorNo::DuplicateKey, "Schlüssel ist nicht eindeutig in Auflistung"},
        {ErrorNo::IndexOutOfBounds, "Index außerhalb des gültigen Bereichs"},
        {7, "Nicht genügend Speicher"},
        {123456, "Anwendungs- oder objektdefinierter Fehler"},
    };
    for (const auto& [number, text] : cases) EXPECT_EQ(DescriptionOf(number), QString::fromUtf8(text)) << number;

    // Every fixed number has a text of its own.
    for (int32_t n : {ErrorNo::InvalidArgument, ErrorNo::ObjectMissing, ErrorNo::Unexpected,
                      ErrorNo::ConnectStringMalformed, ErrorNo::ProviderUnknown, ErrorNo::DatabaseOpenFailed,
                      ErrorNo::QueryFailed, ErrorNo::ColumnNotFound, ErrorNo::NoCurrentRow, ErrorNo::ObjectClosed,
                      ErrorNo::SettingsFailed, ErrorNo::NotSupported})
        EXPECT_NE(DescriptionOf(n), DescriptionOf(123456)) << n;
}

// Calls the function and converts what it throws. The conversion must happen inside the handler,
// because only there is the exception the current one.
template <typename F>
Error Caught(F throwSomething) {
    try {
        throwSomething();
    } catch (...) {
        return ErrorFromCurrentException();
    }
    // Reached only if nothing was thrown; the number 0 then fails the caller's comparison.
    return Error(0, {});
}

TEST(Error, FromWhateverWasCaught) {
    const Error own = Caught([] { throw Error(3021, QStringLiteral("Kein Datensatz")); });
    EXPECT_EQ(own.Number(), 3021);
    EXPECT_EQ(own.Description(), "Kein Datensatz");

    const Error memory = Caught([] { throw std::bad_alloc(); });
    EXPECT_EQ(memory.Number(), 7);
    EXPECT_EQ(memory.Description(), QStringLiteral("Nicht genügend Speicher"));

    // The variable named std does not hide the namespace, since lookup of a name before :: ignores
    // variables.
    const Error std = Caught([] { throw std::runtime_error("Verbindung getrennt"); });
    EXPECT_EQ(std.Number(), ErrorNo::Unexpected);
    EXPECT_EQ(std.Description(), "Verbindung getrennt");

    // An int carries no message, so a fixed text takes its place.
    const Error other = Caught([] { throw 42; });
    EXPECT_EQ(other.Number(), ErrorNo::Unexpected);
    EXPECT_EQ(other.Description(), "Unbekannter Fehler");

    // Outside a handler there is no current exception; the function must still return an Error.
    EXPECT_EQ(ErrorFromCurrentException().Number(), ErrorNo::Unexpected);   // nothing caught
}

TEST(ErrorBoxes, StandardText) {
    // The number keeps a place for its sign: 94 appears after two blanks, a negative number after
    // one, with the minus in the second place.
    EXPECT_EQ(StandardErrorText(Error(94, "Unzulässige Verwendung von Null")),
              QStringLiteral("Fehler:\r\nFehlernummer:  94\r\nFehlertext: Unzulässige Verwendung von Null"));
    EXPECT_EQ(StandardErrorText(Error(-2147217900, "Syntaxfehler")),
              QStringLiteral("Fehler:\r\nFehlernummer: -2147217900\r\nFehlertext: Syntaxfehler"));
    EXPECT_EQ(StandardErrorText(Error(0, "")), QStringLiteral("Fehler:\r\nFehlernummer:  0\r\nFehlertext: "));
}

TEST(ErrorBoxes, DetailedText) {
    // Here the number follows a tab and has no blank for the sign, unlike in the standard text.
    EXPECT_EQ(DetailedErrorText("Form3", "Command2_Click", Error(6, "Überlauf")),
              QStringLiteral("Modulname:\tForm3\r\nProzedurname:\tCommand2_Click\r\n"
                             "Fehlertext:\tÜberlauf\r\nFehlernummer:\t6"));
    EXPECT_EQ(DetailedErrorText("Form3", "Combo1_LostFocus", Error(-2147217900, "x")),
              QStringLiteral("Modulname:\tForm3\r\nProzedurname:\tCombo1_LostFocus\r\n"
                             "Fehlertext:\tx\r\nFehlernummer:\t-2147217900"));
    EXPECT_EQ(kErrorBoxTitle, "Fehler");
}

}  // namespace
}  // namespace app
