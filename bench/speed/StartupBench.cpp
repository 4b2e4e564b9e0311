// Start-up of the real program until its company window is mapped on the X server, beside a bare
// Qt window and beside a Qt program that runs the same query into a minimal model. Each start is
// a fresh process; the three run in rotating order, pairs of ours with each floor.
//   bench_startup --app PATH --floor PATH [--sizes 1000,10000,100000] [--pairs 7] [--out FILE]
// Needs DISPLAY (scripts/bench.sh starts Xvfb).
#include "Floor.h"

#include "components/db/QtDb.h"
#include "schema/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// X11 after Qt: its macros (Bool, Status) break Qt headers.
#include "support/X11Title.h"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// posix_spawn takes the child's environment as an argument, so main copies this list and gives the
// copy to each start.
extern char** environ;

namespace {

// Compared as a prefix, so a window title may go on after it. The floor program sets exactly this
// text; if the two differ, TimeToMap never sees the window.
const char* kTitle = "Auswahl - Mandant";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_startup: %s\n", what.c_str());
    std::exit(1);
}

// Works on its own copy, so the caller's order stays. An even count averages the middle two: 1, 2,
// 4, 9 gives 3. The vector must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Milliseconds from the spawn until a top-level window with the title is mapped.
double TimeToMap(Display* dpy, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // Events left over from the previous start are dropped first, or an old MapNotify could end
    // this measurement at once.
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
    }
    std::vector<char*> args, envp;
    // The pointers lead into the strings of argv and env, which therefore must stay unchanged
    // until the spawn. Both arrays end with a null pointer, as posix_spawn expects.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // The clock starts only once the arrays are built, so the time covers the spawn and the
    // child's own work.
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    // posix_spawn does not search PATH, so the program has to be given as a path. It returns the
    // error number itself, 0 meaning success.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) Fail("cannot start " + argv[0]);
    double ms = -1;
    while (ms < 0) {
        // Xlib may already have read events into its own queue, and those no longer make the
        // socket readable. So poll waits only when XPending finds nothing.
        if (!XPending(dpy)) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) Fail("no window within 60 s: " + argv[0]);
            int status;
            // With WNOHANG the call gives 0 while the child still runs; the child's pid means it
            // has ended.
            if (waitpid(pid, &status, WNOHANG) == pid) Fail("program ended before its window was mapped: " + argv[0]);
        }
        // Stops at the first match. Events behind it stay queued until the next call drops them.
        while (XPending(dpy) && ms < 0) {
            XEvent e;
            XNextEvent(dpy, &e);
            // The root window reports the mapping of each of its direct children, so windows of
            // other titles arrive here too and are passed over. rfind with position 0 tests only
            // the start of the title.
            if (e.type == MapNotify && app::test::X11WindowTitle(dpy, e.xmap.window).rfind(kTitle, 0) == 0)
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    // The child is ended and waited for before returning, so that it does not compete with the
    // next start for processor and display.
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    XSync(dpy, False);
    return ms;
}

// "1000,10000" is cut at index 4 and then at the end, giving 1000 and 10000. A trailing comma adds
// nothing, an empty text gives an empty list, and a part that is no number makes std::stoi throw.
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::string app, floorProgram, out;
    std::vector<int> sizes{1000, 10000, 100000};
    int pairs = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option takes a value, so a last argument standing alone fails here before its name
        // is looked at.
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
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) Fail("no X display (DISPLAY)");
    // Without this mask on the root window the server would send no MapNotify for top-level
    // windows. The XSync makes sure the request has arrived before the first program starts.
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);

    QTemporaryDir folder;
    // Opened for appending, so the rows of several runs collect in one file.
    FILE* table = out.empty() ? nullptr : std::fopen(out.c_str(), "a");
    for (int n : sizes) {
        const QString dir = folder.path() + QStringLiteral("/%1").arg(n);
        QDir().mkpath(dir + QStringLiteral("/config"));
        const std::string file = (dir + QStringLiteral("/companies.sqlite")).toStdString();
        {
            // SQLite takes an empty file as a new database. The inner block closes the file before
            // it is opened as one.
            QFile f(QString::fromStdString(file));
            if (!f.open(QIODevice::WriteOnly)) Fail("cannot create " + file);
        }
        {
            auto db = floorapi::OpenSqlite(file);
            db->Exec("PRAGMA journal_mode=WAL");
            for (const QString& f : {QStringLiteral("schema"), QStringLiteral("positions")})
                for (const QString& s : app::SchemaStatements(app::Dbms::SQLite, f)) db->Exec(s.toStdString());
            // The recursive query counts from 1 to n, so n = 3 inserts 'Mandant 1' to 'Mandant 3'
            // with the ids 1 to 3. A single statement also means a single transaction instead of
            // one for each row.
            db->Exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(n) +
                     ") INSERT INTO Company SELECT x, 'Mandant ' || x FROM n");
        }
        // Must come before environ is copied below, since the copy is what carries this size's
        // configuration folder to the children.
        qputenv("XDG_CONFIG_HOME", (dir + QStringLiteral("/config")).toLocal8Bit());
        app::WriteSetting(QStringLiteral("Borvane"), QStringLiteral("App7316"), QStringLiteral("ConnectStringADO"),
                          QStringLiteral("Provider=SQLite;Data Source=\"%1\"").arg(QString::fromStdString(file)));

        // QT_QPA_PLATFORM (16 characters with its equals sign) is left out: a value such as
        // offscreen would keep the window off the X server, and the wait would fail.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
        // The position is the program's number from here on: 0 ours, 1 the bare window, 2 the
        // query. ms and t use the same numbers.
        const std::vector<std::vector<std::string>> programs{
            {app}, {floorProgram, "bare"}, {floorProgram, "query", file}};
        std::vector<double> t[3], vsBare, vsQuery;
        TimeToMap(dpy, programs[0], env);   // warm the file cache once
        for (int i = 0; i < pairs; ++i) {
            double ms[3];
            for (int k = 0; k < 3; ++k) {
                // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1, so no
                // program has the first place in every round.
                const int which = (i + k) % 3;
                ms[which] = TimeToMap(dpy, programs[size_t(which)], env);
            }
            for (int k = 0; k < 3; ++k) t[k].push_back(ms[k]);
            // Each ratio compares starts of the same round, which ran close together: 300 ms
            // against 100 ms gives 3. The median of these ratios is printed and can differ from
            // the ratio of the two medians beside it.
            vsBare.push_back(ms[0] / ms[1]);
            vsQuery.push_back(ms[0] / ms[2]);
        }
        const double ours = Median(t[0]), bare = Median(t[1]), query = Median(t[2]);
        std::printf("%-22s %9d  ours %8.1f ms  floor %8.1f ms  ratio %5.2f\n", "startup/bare-window", n, ours, bare,
                    Median(vsBare));
        std::printf("%-22s %9d  ours %8.1f ms  floor %8.1f ms  ratio %5.2f\n", "startup/query-model", n, ours, query,
                    Median(vsQuery));
        std::fflush(stdout);
        if (table) {
            std::fprintf(table, "| startup vs bare window | SQLite | %d | %.1f ms | %.1f ms | %.2f |\n", n, ours, bare,
                         Median(vsBare));
            std::fprintf(table, "| startup vs query into a model | SQLite | %d | %.1f ms | %.1f ms | %.2f |\n", n, ours,
                         query, Median(vsQuery));
        }
    }
    if (table) std::fclose(table);
    XCloseDisplay(dpy);
    return 0;
}
