#pragma once
// SIGSTOP for one server process; SIGCONT when it goes, and at the latest after a minute, so a watch
// that never fires shows as a failed test (the command succeeding late) rather than a hang.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace app::test {

class Frozen {
public:
    explicit Frozen(int pid) : pid_(pid) {
        if (::kill(pid_, SIGSTOP) != 0) throw std::runtime_error("cannot stop the server process");
        safety_ = std::thread([this] {
            std::unique_lock lock(m_);
            if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) ::kill(pid_, SIGCONT);
        });
    }
    ~Frozen() {
        ::kill(pid_, SIGCONT);
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        safety_.join();
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

private:
    int pid_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread safety_;
};

}  // namespace app::test
