#pragma once
// The application state that the three windows share.
#include "components/db/DbInterfaces.h"
#include <cstdint>
#include <memory>

namespace app {

struct Module1 {
    std::shared_ptr<app::ConnectionFactory> ConnectionFactory;
    std::shared_ptr<app::SettingsReader> SettingsReader;
    std::shared_ptr<DbConnection> Connection;
    int32_t SelectedCompanyId = 0;
    int32_t SelectedOrderId = 0;   // 0: no order chosen
};

}  // namespace app
