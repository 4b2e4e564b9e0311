#pragma once
// The variant that column values and settings are read as.
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <cstdint>

namespace app {

class Value {
public:
    enum class Kind { Empty, Null, Number, Text, Date };

    Value() = default;                                   // empty
    static Value Null() { Value v; v.kind_ = Kind::Null; return v; }
    static Value Number(double d) { Value v; v.kind_ = Kind::Number; v.number_ = d; return v; }
    static Value Text(QString t) { Value v; v.kind_ = Kind::Text; v.text_ = std::move(t); return v; }
    static Value Date(QDateTime d) { Value v; v.kind_ = Kind::Date; v.date_ = std::move(d); return v; }
    // From a Qt SQL value: null -> Null, numeric types -> Number, date/time types -> Date, else Text.
    static Value FromVariant(const QVariant& v);

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool IsEmpty() const { return kind_ == Kind::Empty; }

    // Text form: empty -> "", number -> its text in the user's locale (2,5 under German),
    // text -> itself, date -> locale date (and time when not midnight). Null -> Error(InvalidUseOfNull).
    QString ToText() const;
    // Number: empty -> 0, number -> itself, text -> read in the user's locale or Error(TypeMismatch),
    // date -> Error(TypeMismatch), null -> Error(InvalidUseOfNull).
    double ToNumber() const;
    // ToNumber() then ToInt32().
    int32_t ToInt32() const;

    double number() const { return number_; }
    const QString& text() const { return text_; }
    const QDateTime& date() const { return date_; }

    bool operator==(const Value& o) const;

private:
    Kind kind_ = Kind::Empty;
    double number_ = 0;
    QString text_;
    QDateTime date_;
};

}  // namespace app
