#include "common/Value.h"

#include "common/Error.h"
#include "common/Numbers.h"

#include <QLocale>
#include <QStringDecoder>
#include <cmath>

namespace app {

namespace {

// The day that a time without a date stands on (day zero of the classic date scale).
const QDate kTimeOnlyDay(1899, 12, 30);

QString DateText(const QDateTime& dt) {
    const QLocale locale;
    const QTime time = dt.time();
    const QString timeText = time.toString(QStringLiteral("HH:mm:ss"));
    if (dt.date() == kTimeOnlyDay && time != QTime(0, 0)) return timeText;

    // The locale's short date, but with four-digit years: "22.12.26" is ambiguous in an order list.
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    QString text = locale.toString(dt.date(), format);
    if (time != QTime(0, 0)) text += u' ' + timeText;
    return text;
}

}  // namespace

Value Value::FromVariant(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return Null();
    // What the drivers give most, read in place without a conversion.
    switch (v.typeId()) {
    case QMetaType::LongLong: return Number(static_cast<double>(*static_cast<const qlonglong*>(v.constData())));
    case QMetaType::Int: return Number(*static_cast<const int*>(v.constData()));
    case QMetaType::Double: return Number(*static_cast<const double*>(v.constData()));
    case QMetaType::QString: return Text(*static_cast<const QString*>(v.constData()));
    default: break;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return Number(v.toDouble());
    case QMetaType::QDate:
        return Date(QDateTime(v.toDate(), QTime(0, 0)));
    case QMetaType::QTime:
        return Date(QDateTime(kTimeOnlyDay, v.toTime()));
    case QMetaType::QDateTime:
        return Date(v.toDateTime());
    case QMetaType::QByteArray: {
        // QString::fromUtf8 drops a leading byte order mark; in a column value it is text.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return Text(utf8(v.toByteArray()));
    }
    default:
        return Text(v.toString());
    }
}

QString Value::ToText() const {
    switch (kind_) {
    case Kind::Empty: return QString();
    case Kind::Null: RaiseError(ErrorNo::InvalidUseOfNull);
    case Kind::Number: return LocaleNumberText(number_, QLocale());
    case Kind::Text: return text_;
    case Kind::Date: return DateText(date_);
    }
    return QString();
}

double Value::ToNumber() const {
    switch (kind_) {
    case Kind::Empty: return 0;
    case Kind::Null: RaiseError(ErrorNo::InvalidUseOfNull);
    case Kind::Number: return number_;
    case Kind::Date: RaiseError(ErrorNo::TypeMismatch);
    case Kind::Text: {
        const QString t = text_.trimmed();
        bool ok = false;
        double d = QLocale().toDouble(t, &ok);
        if (!ok) d = QLocale::c().toDouble(t, &ok);
        if (!ok || !std::isfinite(d)) RaiseError(ErrorNo::TypeMismatch);
        return d;
    }
    }
    return 0;
}

int32_t Value::ToInt32() const {
    return app::ToInt32(ToNumber());
}

bool Value::operator==(const Value& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
    case Kind::Empty:
    case Kind::Null: return true;
    case Kind::Number: return number_ == o.number_;
    case Kind::Text: return text_ == o.text_;
    case Kind::Date: return date_ == o.date_;
    }
    return false;
}

}  // namespace app
