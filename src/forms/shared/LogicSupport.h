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

}  // namespace app
