#pragma once
// What the composition root hands to the windows' logic: services and factories.
#include "components/db/DbInterfaces.h"
#include "components/positions/Positions.h"
#include "toolkit/Services.h"
#include <functional>
#include <memory>

namespace app {

// The services outlive every window that gets them.
struct FormServices {
    FormServices(MessageBoxService& boxes_, WaitCursorService& waitCursor_) : boxes(boxes_), waitCursor(waitCursor_) {}

    MessageBoxService& boxes;
    WaitCursorService& waitCursor;
    std::function<std::shared_ptr<ConnectionFactory>()> createConnectionFactory;
    std::function<std::shared_ptr<SettingsReader>()> createSettingsReader;
    // A new AdditionalPositions object on the application's open connection.
    std::function<AdditionalPositionsPtr()> createAdditionalPositions;
    // The next windows of the chain; each call makes a fresh window (logic + widgets, or scripted).
    std::function<std::unique_ptr<ModalWindow>()> createForm2;
    std::function<std::unique_ptr<ModalWindow>()> createForm3;
};

}  // namespace app
