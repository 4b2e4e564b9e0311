#pragma once
// Small helpers shared by the windows' logic.
#include "common/Error.h"
#include "common/Value.h"
#include "components/db/DbInterfaces.h"
#include <memory>

namespace app {

// A reference that must hold an object; an empty one is error 91, never a crash.
template <class P>
auto& Deref(const P& p) {
    if (!p) RaiseError(ErrorNo::ObjectMissing);
    return *p;
}

// The value of a column of the recordset's current row, read anew through Fields and Item.
inline Value FieldValue(DbRecordset& rs, const QString& column) {
    return Deref(Deref(rs.Fields()).Item(Value::Text(column))).GetValue();
}

}  // namespace app
