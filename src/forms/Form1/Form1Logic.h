#pragma once
// Company selection window: start-up (settings, connection), the company list, the window chain.
#include "common/Error.h"
#include "forms/shared/ErrorHandler.h"
#include "forms/shared/FormServices.h"
#include "forms/shared/Module1.h"
#include "toolkit/ListViewModel.h"
#include "toolkit/Services.h"

namespace app {

class Form1Logic {
public:
    Form1Logic(Module1& state, FormServices& services, WindowOps& window);
    Form1Logic(const Form1Logic&) = delete;
    Form1Logic& operator=(const Form1Logic&) = delete;

    ListViewModel& ListView1() { return listView1_; }
    const ListViewModel& ListView1() const { return listView1_; }

    // Handlers; none lets an exception out.
    void Form_Load();
    // The unload step: releases the application state. Runs once; later calls do nothing.
    void Form_Unload();
    void cmdCancel_Click();
    void ListView1_DblClick();

    // False once the window unloaded itself (start-up failure, cancel) or was closed.
    bool Loaded() const { return loaded_; }

private:
    void openConnection(const QString& connectString);
    void fillCompanyList();
    void unloadSelf();

    Module1& state_;
    FormServices& services_;
    WindowOps& window_;
    ErrorHandler errors_;
    ListViewModel listView1_;
    bool loaded_ = true;
};

}  // namespace app
