#pragma once
// QSQLITE gives dates as text; a text of exactly one of these forms that is a real date reads as a
// date: YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS[.f...]], or the same with 'T' before the time.
#include <QDateTime>
#include <QStringView>
#include <optional>

namespace app {

std::optional<QDateTime> IsoDateTime(QStringView s);

}  // namespace app
