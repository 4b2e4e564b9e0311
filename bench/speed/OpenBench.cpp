// The editor's open as the clerk meets it: the real program in a process of its own, driven on the
// X server with synthetic mouse input (XTest). From the double-click on the order in the order
// window until the X server has the editor window's first paint (its first Damage), so the
// window's creation, its layout and its first paint count; then the peak resident memory (VmHWM)
// of the process. Beside it bench_open_floor: the same SQL through sqlite3 into a minimal model in
// a QTreeView of its own window, timed the same way. Interleaved pairs, a fresh process each run.
//   bench_open --app PATH --floor PATH [--sizes 1000,10000,100000,300000] [--pairs 7] [--out FILE]
//              [--trace]
// Needs DISPLAY (scripts/bench.sh starts Xvfb); LANG is passed on (the clerk's locale).
#include "Floor.h"

#include "components/db/QtDb.h"
#include "forms/Form3/Form3Logic.h"
#include "schema/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// X11 after Qt: its macros (Bool, Status) break Qt headers.
#include "support/X11Title.h"
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kCompany = 12;
constexpr int32_t kOrder = 815;
const char* kCompanyWindow = "Auswahl - Mandant";
const char* kOrderWindow = "Auswahl - Auftragsliste";
const char* kEditorWindow = "Zusätzliche Positionen für Auftrag: 815";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_open: %s\n", what.c_str());
    std::exit(1);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<int> Ints(const std::string& s) {
    std::vector<int> out;
    size_t from = 0;
    while (from < s.size()) {
        size_t comma = s.find(',', from);
        if (comma == std::string::npos) comma = s.size();
        out.push_back(std::stoi(s.substr(from, comma - from)));
        from = comma + 1;
    }
    return out;
}

// A line of /proc/PID/status in kB (VmHWM: the peak resident memory).
long StatusKb(pid_t pid, const char* field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// The top-level windows of the server as they are created, mapped and first painted.
class Server {
public:
    explicit Server(bool trace) : trace_(trace) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) Fail("no X display (DISPLAY)");
        int error, event, major, minor;
        if (!XDamageQueryExtension(dpy_, &damageEvent_, &error)) Fail("the X server has no DAMAGE extension");
        if (!XTestQueryExtension(dpy_, &event, &error, &major, &minor))
            Fail("the X server has no XTEST extension");
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XSync(dpy_, False);
    }
    ~Server() { XCloseDisplay(dpy_); }

    void Forget() {
        Drain();
        // The server frees the damage objects of the windows it destroys with their program.
        windows_.clear();
        XSync(dpy_, True);
    }
    // Waits until a mapped window whose title starts with `title` has been painted; gives it and
    // the time of its first paint. The program must stay alive meanwhile.
    Window AwaitPainted(const char* title, pid_t pid, Clock::time_point* paintedAt) {
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        for (;;) {
            Drain();
            for (auto& [w, s] : windows_) {
                if (!s.mapped || !s.painted) continue;
                if (s.title.empty()) s.title = app::test::X11WindowTitle(dpy_, w);
                if (s.title.rfind(title, 0) == 0) {
                    if (paintedAt) *paintedAt = s.paintedAt;
                    return w;
                }
            }
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) Fail(std::string("program ended before '") + title + "'");
            if (Clock::now() > deadline) Fail(std::string("no painted window '") + title + "' within 120 s");
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, 1000);
        }
    }
    // A double-click at a point of a window, as the mouse makes it.
    void DoubleClick(Window w, int x, int y) {
        int rx, ry;
        Window child;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(dpy_, -1, rx, ry, CurrentTime);
        for (int i = 0; i < 2; ++i) {
            XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
            XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        }
        XFlush(dpy_);
    }

private:
    struct Shown {
        Damage damage = 0;
        bool mapped = false, painted = false;
        Clock::time_point paintedAt;
        std::string title;
    };
    void Drain() {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            const auto now = Clock::now();
            if (trace_ && (e.type == CreateNotify || e.type == MapNotify))
                std::fprintf(stderr, "  %s %lx\n", e.type == CreateNotify ? "create" : "map",
                             e.type == CreateNotify ? e.xcreatewindow.window : e.xmap.window);
            if (e.type == CreateNotify) {
                // Watched from its creation: the first paint comes after the map, never before.
                windows_[e.xcreatewindow.window].damage =
                    XDamageCreate(dpy_, e.xcreatewindow.window, XDamageReportNonEmpty);
            } else if (e.type == MapNotify) {
                auto it = windows_.find(e.xmap.window);
                if (it != windows_.end()) it->second.mapped = true;
            } else if (e.type == DestroyNotify) {
                windows_.erase(e.xdestroywindow.window);
            } else if (e.type == damageEvent_ + XDamageNotify) {
                const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
                auto it = windows_.find(d.drawable);
                if (it == windows_.end()) continue;
                Shown& s = it->second;
                if (trace_) {
                    std::fprintf(stderr, "  damage %lx %dx%d+%d+%d mapped %d\n", d.drawable, d.area.width,
                                 d.area.height, d.area.x, d.area.y, s.mapped);
                    XDamageSubtract(dpy_, s.damage, None, None);
                }
                if (s.mapped && !s.painted) {
                    s.painted = true;
                    s.paintedAt = now;
                }
            }
        }
    }

    Display* dpy_;
    bool trace_;
    int damageEvent_ = 0;
    std::map<Window, Shown> windows_;
};

struct Run {
    double ms = 0;
    double mb = 0;
};

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) Fail("cannot start " + argv[0]);
    return pid;
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
}

// One open: to the order window (not timed), then the double-click on its first row (timed to the
// editor's first paint). `viaCompany`: the program starts on the company window, whose first row
// is double-clicked first.
Run OpenOnce(Server& screen, const std::vector<std::string>& argv, const std::vector<std::string>& env,
             bool viaCompany) {
    screen.Forget();
    const pid_t pid = Spawn(argv, env);
    if (viaCompany) screen.DoubleClick(screen.AwaitPainted(kCompanyWindow, pid, nullptr), 60, 57);
    const Window orders = screen.AwaitPainted(kOrderWindow, pid, nullptr);
    const auto t0 = Clock::now();
    screen.DoubleClick(orders, 40, 29);
    Clock::time_point painted;
    screen.AwaitPainted(kEditorWindow, pid, &painted);
    const double ms = std::chrono::duration<double, std::milli>(painted - t0).count();
    const double mb = double(StatusKb(pid, "VmHWM:")) / 1024.0;
    if (getenv("APP7316_BENCH_TRACE_RSS"))
        std::fprintf(stderr, "  %s: VmHWM %.1f MB, VmRSS %.1f MB\n", argv[0].c_str(), mb,
                     double(StatusKb(pid, "VmRSS:")) / 1024.0);
    Stop(pid);
    return {ms, mb};
}

void Seed(const std::string& file, int n) {
    {
        QFile f(QString::fromStdString(file));
        if (!f.open(QIODevice::WriteOnly)) Fail("cannot create " + file);
    }
    auto db = floorapi::OpenSqlite(file);
    db->Exec("PRAGMA journal_mode=WAL");
    for (const QString& f : {QStringLiteral("schema"), QStringLiteral("positions")})
        for (const QString& s : app::SchemaStatements(app::Dbms::SQLite, f)) db->Exec(s.toStdString());
    db->Begin();
    db->Exec("INSERT INTO Company VALUES (12, 'Nord')");
    db->Exec("INSERT INTO Auftrag VALUES (12, 815, 'Auftrag', NULL)");
    for (int c : {10, 20, 30})
        db->Exec("INSERT INTO ProduktKlassen VALUES (12, ?, ?, -1, 0)",
                 {floorapi::Param::I(c), floorapi::Param::T("Klasse " + std::to_string(c))});
    for (int t : {1, 2, 3}) {
        db->Exec("INSERT INTO CB_Texte VALUES (?, 1, ?)",
                 {floorapi::Param::I(t), floorapi::Param::T("Typ " + std::to_string(t))});
        db->Exec("INSERT INTO CB_Items VALUES (?, ?, 'SpareParts', 'SpPaTypeNumber')",
                 {floorapi::Param::I(t), floorapi::Param::I(t)});
    }
    // As bench_speed seeds an order: unique keys, part numbers and descriptions of 20 kinds.
    db->Exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(n) +
             ") INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, "
             "PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription) "
             "SELECT 12, 815, 'Pos' || x, 'EigenerKey', 1 + x % 3, 'T-' || (4700 + x), x * 0.25, 1 + x % 7, "
             "'Stk', 10 * (1 + x % 3), 'Schraube M' || (x % 20) || ' verzinkt' FROM n");
    db->Commit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");   // the table's numbers with a point, whatever LANG says
    std::string app, floorProgram, out;
    std::vector<int> sizes{1000, 10000, 100000, 300000};
    int pairs = 7;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trace") {
            trace = true;
            continue;
        }
        if (i + 1 >= argc) Fail("missing value after " + a);
        const std::string v = argv[++i];
        if (a == "--app") app = v;
        else if (a == "--floor") floorProgram = v;
        else if (a == "--sizes") sizes = Ints(v);
        else if (a == "--pairs") pairs = std::stoi(v);
        else if (a == "--out") out = v;
        else Fail("unknown argument " + a);
    }
    if (app.empty() || floorProgram.empty()) Fail("--app and --floor are needed");
    Server screen(trace);
    QTemporaryDir folder;
    FILE* table = out.empty() ? nullptr : std::fopen(out.c_str(), "a");
    for (int n : sizes) {
        const QString dir = folder.path() + QStringLiteral("/%1").arg(n);
        QDir().mkpath(dir + QStringLiteral("/config"));
        const std::string file = (dir + QStringLiteral("/orders.sqlite")).toStdString();
        Seed(file, n);
        qputenv("XDG_CONFIG_HOME", (dir + QStringLiteral("/config")).toLocal8Bit());
        app::WriteSetting(QStringLiteral("Borvane"), QStringLiteral("App7316"), QStringLiteral("ConnectStringADO"),
                          QStringLiteral("Provider=SQLite;Data Source=\"%1\"").arg(QString::fromStdString(file)));
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
        const std::vector<std::string> ours{app};
        const std::vector<std::string> floorArgs{floorProgram, file, std::to_string(kCompany), std::to_string(kOrder),
                                                 app::Form3Logic::ProductClassQuery(kCompany).toStdString(),
                                                 app::Form3Logic::PartTypeQuery().toStdString()};
        OpenOnce(screen, ours, env, true);   // warm the file cache once
        OpenOnce(screen, floorArgs, env, false);
        std::vector<double> ms[2], mb[2], msRatio, mbRatio;
        for (int i = 0; i < pairs; ++i) {
            Run r[2]{};
            // Even pairs start with ours, odd ones with the floor.
            for (int k = 0; k < 2; ++k) {
                const int which = (i + k) % 2;
                r[which] = which == 0 ? OpenOnce(screen, ours, env, true) : OpenOnce(screen, floorArgs, env, false);
            }
            for (int k = 0; k < 2; ++k) {
                ms[k].push_back(r[k].ms);
                mb[k].push_back(r[k].mb);
            }
            msRatio.push_back(r[0].ms / r[1].ms);
            mbRatio.push_back(r[0].mb / r[1].mb);
            if (trace) std::fprintf(stderr, "  pair %d: %.1f / %.1f ms, %.1f / %.1f MB\n", i, r[0].ms, r[1].ms, r[0].mb, r[1].mb);
        }
        std::printf("%-22s %9d  ours %8.1f ms  floor %8.1f ms  ratio %5.2f\n", "open/as-the-clerk", n, Median(ms[0]),
                    Median(ms[1]), Median(msRatio));
        std::printf("%-22s %9d  ours %8.1f MB  floor %8.1f MB  ratio %5.2f\n", "open/peak-memory", n, Median(mb[0]),
                    Median(mb[1]), Median(mbRatio));
        std::fflush(stdout);
        if (table) {
            std::fprintf(table, "| editor's open, double-click to painted window | SQLite | %d | %.1f ms | %.1f ms | %.2f |\n",
                         n, Median(ms[0]), Median(ms[1]), Median(msRatio));
            std::fprintf(table, "| peak memory after the editor's open (VmHWM) | SQLite | %d | %.1f MB | %.1f MB | %.2f |\n",
                         n, Median(mb[0]), Median(mb[1]), Median(mbRatio));
        }
    }
    if (table) std::fclose(table);
    return 0;
}
