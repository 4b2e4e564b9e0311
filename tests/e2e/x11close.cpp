// Asks a top-level window to close as a window manager's close box would (WM_DELETE_WINDOW).
// The test X server runs without a window manager, so nothing else can press the close box.
#include "support/X11Title.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Top-level windows only: without a window manager they are the root's children.
static void collect(Display* d, Window w, const std::string& prefix, std::vector<Window>& hits) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            app::test::X11WindowTitle(d, children[i]).rfind(prefix, 0) == 0)
            hits.push_back(children[i]);
    }
    if (children) XFree(children);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: x11close TITLE-PREFIX\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    // A window may vanish while we look; that is no reason to abort.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!d) {
        std::fprintf(stderr, "x11close: no display\n");
        return 1;
    }
    std::vector<Window> hits;
    collect(d, DefaultRootWindow(d), argv[1], hits);
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    for (Window w : hits) {
        XEvent e;
        std::memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(del);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
    }
    XFlush(d);
    XCloseDisplay(d);
    if (hits.empty()) {
        std::fprintf(stderr, "x11close: no window titled '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
