#pragma once
// A shown, active top-level window for widget tests that need real focus.
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace app::test {

class WidgetWindow {
public:
    WidgetWindow() : layout_(new QVBoxLayout(&window_)) {}
    template <typename W>
    W* add(W* w) {
        layout_->addWidget(w);
        return w;
    }
    // Shows the window and makes it the active one; false when the platform would not.
    bool showActive() {
        window_.resize(600, 400);
        window_.show();
        window_.activateWindow();
        QApplication::setActiveWindow(&window_);
        return QTest::qWaitForWindowActive(&window_);
    }
    QWidget& window() { return window_; }

private:
    QWidget window_;
    QVBoxLayout* layout_;
};

}  // namespace app::test
