#pragma once
// The company window's start-up on the real adapters: the settings file and the Qt SQL factory.
#include "components/db/QtDb.h"
#include "forms/shared/FormServices.h"

#include <memory>

namespace app::test {

inline void UseRealDatabaseAccess(FormServices& services) {
    services.createConnectionFactory = [] { return std::make_shared<QtConnectionFactory>(); };
    services.createSettingsReader = [] { return std::make_shared<QtSettingsReader>(); };
}

}  // namespace app::test
