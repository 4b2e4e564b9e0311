#pragma once
// The editor's line that another clerk saved the order, with "Jetzt übernehmen": no modal box, so
// the clerk decides when to take the stored state. Hidden while the line is empty.
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace app {

class TextBoxState;

class Form3OtherSaveBar : public QWidget {
public:
    Form3OtherSaveBar(TextBoxState& line, std::function<void()> apply, QWidget* parent);

private:
    void show(const QString& text);

    QLabel* text_;
    QPushButton* apply_;
};

}  // namespace app
