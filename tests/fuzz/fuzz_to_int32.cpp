// ToInt32 on any double: within [-2^31 - 0.5, 2^31 - 0.5] (ends as rounding decides) it gives the
// nearest integer with halves to the even neighbour (the same as nearbyint in the default rounding
// mode); outside, and for NaN and infinities, Error(Overflow) and nothing else.
// And ToInt32(ValOfText(StrOfNumber(n))) == n for every 32-bit n (the ids of the list rows).
#include "FuzzSupport.h"
#include "common/Error.h"
#include "common/Numbers.h"

#include <cfenv>
#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(double)) return 0;
    double x;
    std::memcpy(&x, data, sizeof x);
    const QString shown = QString::number(x, 'g', 17);

    const double nearest = std::isfinite(x) ? std::nearbyint(x) : x;
    const bool fits = std::isfinite(x) && nearest >= -2147483648.0 && nearest <= 2147483647.0;
    try {
        const int32_t r = app::ToInt32(x);
        if (!fits) fuzz::Broken("outside 32 bits is Overflow", shown, QString::number(r));
        if (static_cast<double>(r) != nearest) fuzz::Broken("nearest, halves to even", shown, QString::number(r));
    } catch (const app::Error& e) {
        if (e.Number() != app::ErrorNo::Overflow) fuzz::Broken("only Overflow", shown, QString::number(e.Number()));
        if (fits) fuzz::Broken("inside 32 bits converts", shown);
    }

    if (size >= sizeof(double) + sizeof(int32_t)) {
        int32_t n;
        std::memcpy(&n, data + sizeof(double), sizeof n);
        const int32_t back = app::ToInt32(app::ValOfText(app::StrOfNumber(n)));
        if (back != n) fuzz::Broken("32-bit ids survive text", QString::number(n), QString::number(back));
    }
    return 0;
}
