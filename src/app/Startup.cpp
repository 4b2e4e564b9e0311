/*
 * Settles whether the program can start at all: it answers the options, checks the environment for
 * a display and catches Qt's fatal message while the application object is made. main calls them
 * in this order, so that help and version work without a display. The guard and its message
 * handler share one file-wide pointer to the handler that was there before.
 */
#include "app/Startup.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef APP7316_VERSION
#error "APP7316_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace app {
namespace {

const char kUsage[] =
    "Aufruf: app7316\n"
    "        app7316 --help | --version\n"
    "\n"
    "App7316 pflegt die zusätzlichen Positionen von Aufträgen: Mandant wählen, Auftrag wählen,\n"
    "Positionen anlegen, ändern, löschen und speichern. Es ist ein Fensterprogramm und braucht eine\n"
    "grafische Sitzung (DISPLAY oder WAYLAND_DISPLAY).\n"
    "\n"
    "Optionen:\n"
    "  -h, --help       diese Hilfe zeigen\n"
    "  -V, --version    Version zeigen\n"
    "Andere Argumente werden nicht beachtet.\n"
    "\n"
    "Die Verbindungszeichenfolge steht in Borvane.conf im Konfigurationsordner ($XDG_CONFIG_HOME,\n"
    "sonst ~/.config), Abschnitt App7316, Schlüssel ConnectStringADO, sonst systemweit in\n"
    "/etc/xdg/Borvane.conf; app7316-admin speichert und prüft sie.\n"
    "\n"
    "Exit-Status: 0 nach dem regulären Schließen, 1 wenn das Programm nicht starten konnte (keine\n"
    "grafische Oberfläche, keine Verbindungszeichenfolge, keine Verbindung zur Datenbank).\n";

// A variable that is set but empty counts as not set.
bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

const char* Shown(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : "(nicht gesetzt)";
}

// Set by the guard's constructor, read by EndOnFatal and the destructor. Only one guard may live
// at a time: a second would store EndOnFatal here, which would then call itself without end.
QtMessageHandler previousHandler = nullptr;

void EndOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Warnings and other messages go on to the earlier handler; only a fatal one ends the program.
    if (type != QtFatalMsg) {
        if (previousHandler) previousHandler(type, context, message);
        return;
    }
    std::fprintf(stderr,
                 "app7316: Die grafische Oberfläche konnte nicht geöffnet werden (DISPLAY=%s, WAYLAND_DISPLAY=%s, "
                 "QT_QPA_PLATFORM=%s). Bitte aus einer laufenden Desktop-Sitzung starten.\n",
                 Shown("DISPLAY"), Shown("WAYLAND_DISPLAY"), Shown("QT_QPA_PLATFORM"));
    std::fflush(stderr);
    // Nothing to clean up yet: the application object is still being made.
    std::_Exit(kExitCouldNotStart);
}

}  // namespace

int HandleOptions(int argc, char** argv) {
    // The first known option wins, wherever it stands: "app7316 x -V --help" prints the version.
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-V")) {
            // The literals are joined at compile time, so APP7316_VERSION must be a string
            // literal.
            std::fputs("app7316 " APP7316_VERSION "\n", stdout);
            return kExitOk;
        }
    }
    // Negative, so main can tell it from an exit code by testing for 0 or more.
    return -1;
}

bool DisplayNamed() {
    // QT_QPA_PLATFORM alone is enough, since a platform such as offscreen needs no display.
    // Whether a named display answers shows only when QApplication is made.
    if (Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM")) return true;
    std::fputs("app7316: Keine grafische Oberfläche: weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt. App7316 ist "
               "ein Fensterprogramm; bitte aus einer Desktop-Sitzung starten (app7316 --help zeigt die Aufrufe).\n",
               stderr);
    return false;
}

PlatformStartGuard::PlatformStartGuard() { previousHandler = qInstallMessageHandler(EndOnFatal); }

// main ends the guard right after constructing QApplication, so later fatal messages take the
// usual way again.
PlatformStartGuard::~PlatformStartGuard() { qInstallMessageHandler(previousHandler); }

}  // namespace app
