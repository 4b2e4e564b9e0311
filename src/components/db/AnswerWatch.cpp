#include "components/db/ConnectionRegistry.h"

#include "components/db/NativeHandle.h"

#include <QSqlDatabase>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// The one thread that gives up on silent servers: neither libpq nor psqlODBC has a timeout of its
// own for a server that keeps the socket open but never answers (a stopped backend, a frozen host).
class Watchdog {
public:
    static Watchdog& Instance() {
        static Watchdog w;
        return w;
    }
    long Arm(const ConnectionSocket& socket, int ms) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        const long token = ++next_;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        watches_[token] = Watch{socket, std::chrono::milliseconds(ms), deadline, false};
        // Wake the thread only when it sleeps past this deadline: a watch per row of a result must
        // not cost a thread switch per row.
        if (deadline < sleepingUntil_) wake_.notify_all();
        return token;
    }
    void Kick(long token) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(token);
        if (it != watches_.end()) it->second.deadline = Clock::now() + it->second.span;   // later: no wake
    }
    bool Fired(long token) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(token);
        return it != watches_.end() && it->second.fired;
    }
    bool Disarm(long token) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(token);
        if (it == watches_.end()) return false;
        const bool fired = it->second.fired;
        watches_.erase(it);
        return fired;
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Watch {
        ConnectionSocket socket;
        std::chrono::milliseconds span;
        Clock::time_point deadline;
        bool fired;
    };
    void Run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            Watch* next = nullptr;
            for (auto& [token, w] : watches_)
                if (!w.fired && (!next || w.deadline < next->deadline)) next = &w;
            if (!next) {
                sleepingUntil_ = Clock::time_point::max();
                wake_.wait(lock);
                continue;
            }
            // A copy: the UI thread may disarm the watch (erase its node) while this one sleeps.
            const Clock::time_point deadline = next->deadline;
            if (Clock::now() < deadline) {
                sleepingUntil_ = deadline;
                wake_.wait_until(lock, deadline);
                continue;
            }
            // shutdown, not close: the descriptor stays the driver's, the blocked read returns at once.
            if (StillOpen(next->socket)) ::shutdown(next->socket.fd, SHUT_RDWR);
            next->fired = true;
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<long, Watch> watches_;
    long next_ = 0;
    bool stop_ = false;
    Clock::time_point sleepingUntil_ = Clock::time_point::min();   // until the thread has run once
    std::thread thread_;
};

}  // namespace

bool AnswerWatchFired(long token) { return Watchdog::Instance().Fired(token); }

AnswerWatch::AnswerWatch(const QString& name) : name_(name) {
    RegistryEntry* e = FindRegistered(name_);
    if (!e || e->watch) return;   // unknown, or an outer operation already watches it
    ConnectionSocket socket = e->odbcSocket;
    if (socket.valid()) {
        if (!StillOpen(socket)) return;
    } else {
        socket.fd = PgSocketOf(QSqlDatabase::database(name_, false));   // libpq's own while the connection lives
        if (socket.fd < 0) return;
    }
    token_ = Watchdog::Instance().Arm(socket, e->timeouts.noAnswerMs);
    e->watch = token_;
}

AnswerWatch::~AnswerWatch() {
    if (!token_) return;
    const bool fired = Watchdog::Instance().Disarm(token_);
    if (RegistryEntry* e = FindRegistered(name_)) {
        e->watch = 0;
        // Even when the call came back in time, a shut socket is of no further use.
        if (fired) e->broken = true;
    }
}

void KickAnswerWatch(const QString& name) {
    if (const RegistryEntry* e = FindRegistered(name); e && e->watch) Watchdog::Instance().Kick(e->watch);
}

}  // namespace app
