#pragma once
// The number of the Error a call raises; 0 when it raises none.
#include "common/Error.h"
#include <QString>
#include <functional>

namespace app::test {

inline int32_t ErrorNumberOf(const std::function<void()>& f, QString* description = nullptr) {
    try {
        f();
    } catch (const Error& e) {
        if (description) *description = e.Description();
        return e.Number();
    }
    return 0;
}

}  // namespace app::test
