#pragma once
// Order selection window: the 50 newest orders of the chosen company; a double-click chooses one.
#include "common/Error.h"
#include "forms/shared/ErrorHandler.h"
#include "forms/shared/FormServices.h"
#include "forms/shared/Module1.h"
#include "toolkit/ListViewModel.h"
#include "toolkit/Services.h"

namespace app {

// Position and size of a control, in twips.
struct TwipsBounds {
    double left = 0, top = 0, width = 0, height = 0;
    bool operator==(const TwipsBounds&) const = default;
};

class Form2Logic {
public:
    Form2Logic(Module1& state, FormServices& services, WindowOps& window);
    Form2Logic(const Form2Logic&) = delete;
    Form2Logic& operator=(const Form2Logic&) = delete;

    ListViewModel& ListView1() { return listView1_; }
    const ListViewModel& ListView1() const { return listView1_; }
    // Where the view places the list; changed by Form_Resize.
    const TwipsBounds& ListView1Bounds() const { return listBounds_; }

    // Handlers; none lets an exception out.
    void Form_Load();
    // The window's inner size in twips.
    void Form_Resize(float scaleWidth, float scaleHeight);
    void ListView1_DblClick();

    // The order query for a company, exactly as sent.
    static QString OrderQuery(int32_t companyId);

private:
    Module1& state_;
    FormServices& services_;
    WindowOps& window_;
    ErrorHandler errors_;
    ListViewModel listView1_;
    TwipsBounds listBounds_{60, 60, 8700, 5760};
};

}  // namespace app
