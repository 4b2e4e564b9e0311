#pragma once
// A private Xvfb for a test that runs the real program on a real X server. Xvfb picks a free
// display itself, so test runs at once never share one. There is no window manager: the
// top-level windows are the root's children.
#include <QProcess>
#include <QString>

namespace app::test {

class PrivateXServer {
public:
    PrivateXServer();   // display() is empty when Xvfb did not start; error() says why
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    QString display() const { return display_; }   // ":N"
    QString error() const { return error_; }

    // Asks the viewable top-level window of process pid whose title is title to close, as a
    // window manager's close box would (WM_DELETE_WINDOW); false while there is no such window.
    bool CloseWindowOf(qint64 pid, const QString& title) const;

private:
    QProcess xvfb_;
    QString display_, error_;
};

}  // namespace app::test
