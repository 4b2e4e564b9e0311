// Placeholder until the position editor lands: a bare window whose unload resets SelectedOrderId.
#include "forms/Form3/Form3View.h"

#include <QDialog>

namespace app {
namespace {
class BareForm3 : public ModalWindow {
public:
    BareForm3(Module1& s, QWidget* owner) : state_(s), dlg_(new QDialog(owner)) {}
    ~BareForm3() override { delete dlg_; }
    void Load() override { dlg_->setWindowTitle(QStringLiteral("Zusätzliche Positionen für Auftrag:")); }
    void ShowModal() override { dlg_->exec(); }
    void Unload() override { state_.SelectedOrderId = 0; }
private:
    Module1& state_;
    QDialog* dlg_;
};
}  // namespace

std::unique_ptr<ModalWindow> MakeForm3Window(Module1& state, FormServices&, QWidget* owner) {
    return std::make_unique<BareForm3>(state, owner);
}
}  // namespace app
