#pragma once
// The company selection window: widgets bound to Form1Logic.
#include "forms/Form1/Form1Logic.h"
#include <QWidget>
#include <memory>

class QGroupBox;
class QPushButton;
class QTreeView;

namespace app {

class Form1View : public QWidget {
    Q_OBJECT
public:
    Form1View(Module1& state, FormServices& services, QWidget* parent = nullptr);
    ~Form1View() override;

    Form1Logic& logic() { return *logic_; }
    // Runs the load step while the window is still hidden.
    void Load();
    bool IsUnloaded() const { return unloaded_; }

    QGroupBox* frame4() const { return frame4_; }
    QTreeView* listView1() const { return listView1_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

signals:
    // The window unloaded (cancel, Escape, close box, or a start-up failure): the program ends.
    void unloaded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Ops;
    void markUnloaded();

    std::unique_ptr<Ops> ops_;
    std::unique_ptr<Form1Logic> logic_;
    QGroupBox* frame4_ = nullptr;
    QTreeView* listView1_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
    bool unloaded_ = false;
};

}  // namespace app
