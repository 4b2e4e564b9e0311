#pragma once
// What main() does before there is a window: the two options, and a missing display reported in
// German with exit code 1 instead of the platform plugin's abort.

namespace app {

inline constexpr int kExitOk = 0;
// The program could not start: no display, no connect string, no connection.
inline constexpr int kExitCouldNotStart = 1;

// --help or --version among the arguments: prints it and gives the exit code. Any other argument
// is ignored; then -1, and the program starts.
int HandleOptions(int argc, char** argv);

// False, with a German message on stderr, when neither DISPLAY nor WAYLAND_DISPLAY nor
// QT_QPA_PLATFORM is set: the platform plugin could not open a window.
bool DisplayNamed();

// While it lives, a platform plugin that cannot start (a display that is named but does not
// answer) ends the program with a German message and kExitCouldNotStart instead of an abort.
class PlatformStartGuard {
public:
    PlatformStartGuard();
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;
};

}  // namespace app
