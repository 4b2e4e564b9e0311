#pragma once
// The German texts of the component's result codes.
#include "components/positions/PositionCodes.h"

namespace app {

// Which of the settings LoadPositions needs were given.
struct PositionSettingsGiven {
    bool applicationNumber = false;
    bool company = false;
    bool order = false;
};

// The text of code; detailed (row, field, value) when failure is the refusal of that code.
QString PositionErrorText(int32_t code, const PositionFailure& failure, const PositionSettingsGiven& given);

}  // namespace app
