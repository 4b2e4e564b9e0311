/*
 * Starts Xvfb as a child process, reads from its output which display it took, and lets a test
 * close a window there. The constructor ends with either display_ or error_ set, and CloseWindowOf
 * does nothing without a display. Every CloseWindowOf call opens and closes an X connection of its
 * own, so only the process and the two strings last between calls.
 */
#include "support/PrivateXServer.h"

#include <QDeadlineTimer>

// X11 after Qt: its macros (Bool, Status) break Qt headers.
#include "support/X11Title.h"
#include <algorithm>
#include <cstring>

namespace app::test {

namespace {

// Gives 0 when the window has no such property or one of another type, so it matches no program's
// process id.
long PidOf(Display* d, Window w) {
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data) {
        // Xlib hands out format 32 items as longs, which take 8 bytes each on 64-bit Linux, hence
        // the cast to long.
        if (type == XA_CARDINAL && format == 32 && n == 1) pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

}  // namespace

PrivateXServer::PrivateXServer() {
    // -displayfd 1: Xvfb writes the number of the display it took to its standard output.
    xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb_.waitForStarted()) {
        error_ = QStringLiteral("Xvfb did not start (scripts/setup.sh --test installs it): ") + xvfb_.errorString();
        return;
    }
    QByteArray out;
    const QDeadlineTimer deadline(30000);
    // Reads on until the newline, as "1" might be the first piece of "12". The wait also ends
    // after 30 seconds or when Xvfb exits.
    while (!out.contains('\n') && !deadline.hasExpired() && xvfb_.state() == QProcess::Running) {
        xvfb_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        out += xvfb_.readAllStandardOutput();
    }
    const QByteArray number = out.trimmed();
    if (number.isEmpty()) {
        error_ = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(xvfb_.readAllStandardError());
        return;
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(number);
}

PrivateXServer::~PrivateXServer() {
    if (xvfb_.state() == QProcess::NotRunning) return;
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(10000)) {
        // The second wait lets QProcess see the end of the killed process before the member is
        // destroyed.
        xvfb_.kill();
        xvfb_.waitForFinished(10000);
    }
}

bool PrivateXServer::CloseWindowOf(qint64 pid, const QString& title) const {
    if (display_.isEmpty()) return false;
    Display* d = XOpenDisplay(display_.toLocal8Bit().constData());
    if (!d) return false;
    // A window may vanish while we look; that is no reason to abort.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const std::string wanted = title.toStdString();
    bool found = false;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
            if (PidOf(d, children[i]) != pid || X11WindowTitle(d, children[i]) != wanted) continue;
            XEvent e;
            std::memset(&e, 0, sizeof e);
            e.xclient.type = ClientMessage;
            e.xclient.window = children[i];
            e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, children[i], False, NoEventMask, &e);
            // Ends the loop, so one call closes one window. True means that the request was sent;
            // the program may still take its time or ask the user.
            found = true;
        }
        if (children) XFree(children);
    }
    // Waits until the server has handled every request, so that an error about a vanished window
    // arrives while the ignoring handler is still set. Xlib's default handler would end the test
    // process.
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return found;
}

}  // namespace app::test
