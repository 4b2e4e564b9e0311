#pragma once
// The position editor's keys and the list's context menu.
#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeView;
class QWidget;

namespace app {

class Form3Logic;

struct Form3Widgets {
    QWidget* dialog = nullptr;
    QTreeView* list = nullptr;
    QLineEdit *text2 = nullptr, *text3 = nullptr, *text4 = nullptr, *text5 = nullptr, *text6 = nullptr;
    QPushButton *command1 = nullptr, *command2 = nullptr, *command3 = nullptr, *command4 = nullptr;
    // Writes what the focused field holds, as leaving it would, before a key's command runs.
    std::function<void()> commitFocusedEdit;
};

void InstallForm3Actions(Form3Logic& logic, const Form3Widgets& w);

}  // namespace app
