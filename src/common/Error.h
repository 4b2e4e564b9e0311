#pragma once
// Errors raised by the toolkit, the components and the conversions.
#include <QString>
#include <cstdint>
#include <exception>
#include <string>

namespace app {

class Error : public std::exception {
public:
    Error(int32_t number, QString description)
        : number_(number), description_(std::move(description)), what_(description_.toStdString()) {}
    int32_t Number() const noexcept { return number_; }
    const QString& Description() const noexcept { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int32_t number_;
    QString description_;
    std::string what_;
};

// The numbers of the errors that our own code raises, in one place.
namespace ErrorNo {
constexpr int32_t Overflow = 6;            // number outside the 32-bit range
constexpr int32_t TypeMismatch = 13;       // value is no number / not convertible
constexpr int32_t InvalidUseOfNull = 94;   // null turned into text or number
constexpr int32_t InvalidArgument = 5;     // invalid procedure call or argument
constexpr int32_t ObjectMissing = 91;      // object reference not set
constexpr int32_t InvalidProperty = 380;   // property value out of range (ListIndex)
constexpr int32_t InvalidIndex = 381;      // ItemData/list index out of range (e.g. -1)
constexpr int32_t DuplicateKey = 35602;    // list key already present
constexpr int32_t IndexOutOfBounds = 35600;// list item / sub-item index out of bounds
constexpr int32_t Unexpected = 440;        // std::exception or unknown error at a handler boundary
// database access component
constexpr int32_t ConnectStringMalformed = -2147217805; // 0x80040E73 style
constexpr int32_t ProviderUnknown = -2146824582;
constexpr int32_t DatabaseOpenFailed = -2147467259;     // 0x80004005
constexpr int32_t QueryFailed = -2147217900;            // 0x80040E14
constexpr int32_t ColumnNotFound = 3265;
constexpr int32_t NoCurrentRow = 3021;
constexpr int32_t ObjectClosed = 3704;
constexpr int32_t SettingsFailed = -2147024891;
constexpr int32_t NotSupported = -2146825037;          // 0x800A0CB3: not possible on this platform
}  // namespace ErrorNo

// German descriptions for the numbers above that have a fixed text.
QString DescriptionOf(int32_t number);

// Raises the error of a fixed number with its German description.
[[noreturn]] void RaiseError(int32_t number);

// Makes an Error from anything caught at a handler boundary.
Error ErrorFromCurrentException() noexcept;

}  // namespace app
