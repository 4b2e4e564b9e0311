#pragma once
// The position editor's logic as a clerk's process runs it without widgets: one connection,
// scripted boxes and wait cursor, the component made on that connection.
#include "ReliabilityDb.h"
#include "support/ScriptedServices.h"

#include "components/db/QtDb.h"
#include "forms/Form3/Form3Logic.h"
#include "forms/shared/FormServices.h"
#include "forms/shared/Module1.h"

#include <memory>

namespace app::test {

struct HeadlessEditor {
    // listenForSaves false: the editor compares the stored version, as behind a transaction pooler.
    explicit HeadlessEditor(std::shared_ptr<QtDbConnection> c, bool listenForSaves = true)
        : connection(std::move(c)), services(boxes, wait) {
        state.Connection = connection;
        state.SelectedCompanyId = kRelCompany;
        services.createAdditionalPositions = [this, listenForSaves] {
            return CreateDbAdditionalPositions(connection->ConnectionName(), connection->GetDbms(), listenForSaves);
        };
    }
    HeadlessEditor(const HeadlessEditor&) = delete;
    HeadlessEditor& operator=(const HeadlessEditor&) = delete;
    ~HeadlessEditor() { state.Connection.reset(); }

    std::shared_ptr<QtDbConnection> connection;
    Module1 state;
    ScriptedMessageBoxes boxes;
    ScriptedWaitCursor wait;
    ScriptedWindow window;
    FormServices services;
};

}  // namespace app::test
