/*
 * Translates in both directions between error numbers and exceptions. RaiseError throws an Error
 * with the German text for its number, and ErrorFromCurrentException turns whatever was caught
 * back into an Error, so callers have just one type to handle.
 */
#include "common/Error.h"

#include <new>

namespace app {

namespace {
constexpr int32_t kOutOfMemory = 7;
}

// A number without a case here gets the general text at the end, with no warning. Two constants of
// equal value would not compile, as case labels must differ.
QString DescriptionOf(int32_t number) {
    switch (number) {
    case ErrorNo::InvalidArgument: return QStringLiteral("Unzulässiger Prozeduraufruf oder ungültiges Argument");
    case ErrorNo::Overflow: return QStringLiteral("Überlauf");
    case kOutOfMemory: return QStringLiteral("Nicht genügend Speicher");
    case ErrorNo::TypeMismatch: return QStringLiteral("Typen unverträglich");
    case ErrorNo::ObjectMissing: return QStringLiteral("Objektvariable oder With-Blockvariable nicht festgelegt");
    case ErrorNo::InvalidUseOfNull: return QStringLiteral("Unzulässige Verwendung von Null");
    case ErrorNo::InvalidProperty: return QStringLiteral("Ungültiger Eigenschaftswert");
    case ErrorNo::InvalidIndex: return QStringLiteral("Ungültiger Eigenschaftenarray-Index");
    case ErrorNo::Unexpected: return QStringLiteral("Unerwarteter Fehler");
    case ErrorNo::IndexOutOfBounds: return QStringLiteral("Index außerhalb des gültigen Bereichs");
    case ErrorNo::DuplicateKey: return QStringLiteral("Schlüssel ist nicht eindeutig in Auflistung");
    case ErrorNo::ConnectStringMalformed: return QStringLiteral("Die Verbindungszeichenfolge ist fehlerhaft");
    case ErrorNo::ProviderUnknown: return QStringLiteral("Der Provider wurde nicht gefunden oder ist nicht installiert");
    case ErrorNo::DatabaseOpenFailed: return QStringLiteral("Die Datenbank konnte nicht geöffnet werden");
    case ErrorNo::QueryFailed: return QStringLiteral("Die Abfrage konnte nicht ausgeführt werden");
    case ErrorNo::ColumnNotFound: return QStringLiteral("Das Element wurde in der Auflistung nicht gefunden");
    case ErrorNo::NoCurrentRow: return QStringLiteral("Entweder BOF oder EOF ist True, oder der aktuelle Datensatz wurde gelöscht");
    case ErrorNo::ObjectClosed: return QStringLiteral("Der Vorgang ist für ein geschlossenes Objekt nicht zulässig");
    case ErrorNo::SettingsFailed: return QStringLiteral("Die Einstellungen konnten nicht gelesen oder geschrieben werden");
    case ErrorNo::NotSupported: return QStringLiteral("Das Objekt oder der Provider kann den angeforderten Vorgang nicht ausführen");
    default: return QStringLiteral("Anwendungs- oder objektdefinierter Fehler");
    }
}

void RaiseError(int32_t number) {
    throw Error(number, DescriptionOf(number));
}

// Meant to be called inside a catch block. Since it is noexcept, an exception that leaves it, for
// instance when memory for a text runs out, ends the program.
Error ErrorFromCurrentException() noexcept {
    const std::exception_ptr current = std::current_exception();
    // There is no current exception when the call comes from outside a handler.
    if (!current) return Error(ErrorNo::Unexpected, QStringLiteral("Unbekannter Fehler"));
    // Throwing it again lets the catch clauses sort it by type. Their order matters:
    // std::bad_alloc derives from std::exception and would lose its own number behind it.
    try {
        std::rethrow_exception(current);
    } catch (const Error& e) {
        // Number and text stay as they were raised.
        return e;
    } catch (const std::bad_alloc&) {
        return Error(kOutOfMemory, DescriptionOf(kOutOfMemory));
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        // The exception's own text is kept, read as UTF-8; an empty one is replaced by the general
        // text, so the user does not get a blank message.
        return Error(ErrorNo::Unexpected, what.isEmpty() ? DescriptionOf(ErrorNo::Unexpected) : what);
    } catch (...) {
        // Reached by thrown values outside std::exception, such as an int, which carry no text to
        // show.
        return Error(ErrorNo::Unexpected, QStringLiteral("Unbekannter Fehler"));
    }
}

}  // namespace app
