#pragma once
// Drives modal windows from inside their nested event loops: each step waits until its window
// shows, then acts on it. A step that never comes fails the test and the open dialogs are closed,
// so a broken chain cannot hang the run.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app::test {

inline QWidget* VisibleWindow(const QString& titlePrefix) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().startsWith(titlePrefix)) return w;
    return nullptr;
}

class ModalDriver {
public:
    struct Step {
        std::string name;
        std::function<QWidget*()> find;
        std::function<void(QWidget*)> act;
    };

    explicit ModalDriver(std::vector<Step> steps, int timeoutMs = 15000) : steps_(std::move(steps)), timeoutMs_(timeoutMs) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    bool Done() const { return next_ == steps_.size(); }
    std::string Pending() const { return Done() ? std::string() : steps_[next_].name; }

private:
    void tick() {
        if (Done()) {
            timer_.stop();
            return;
        }
        if (clock_.elapsed() > timeoutMs_) {
            timer_.stop();
            ADD_FAILURE() << "window never came: " << steps_[next_].name;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
            next_ = steps_.size();
            return;
        }
        if (QWidget* w = steps_[next_].find()) {
            const Step& s = steps_[next_++];
            clock_.restart();
            s.act(w);
        }
    }

    std::vector<Step> steps_;
    size_t next_ = 0;
    int timeoutMs_;
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace app::test
