#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

void Wakeup::Wake() {
    std::function<void()> poke;
    {
        std::lock_guard lock(m_);
        woken_ = true;
        poke = poke_;
    }
    cv_.notify_all();
    if (poke) poke();
}

void Wakeup::Clear() {
    std::lock_guard lock(m_);
    woken_ = false;
}

bool Wakeup::Woken() const {
    std::lock_guard lock(m_);
    return woken_;
}

bool Clock::SleepFor(std::uint32_t ms, std::stop_token stop, Wakeup& wakeup) {
    // A clock of its own kind looks at the wakeup between short sleeps.
    constexpr std::uint32_t kStep = 20;
    for (std::uint32_t slept = 0; slept < ms; slept += kStep) {
        if (wakeup.Woken()) return true;
        if (!SleepFor(std::min(kStep, ms - slept), stop)) return false;
    }
    return true;
}

class SystemClock : public Clock {
public:
    std::uint32_t TickMs() override {
        using namespace std::chrono;
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    std::int64_t UnixMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    bool SleepFor(std::uint32_t ms, std::stop_token stop) override {
        if (!stop.stop_possible()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return true;
        }
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
        return !stop.stop_requested();
    }
    bool SleepFor(std::uint32_t ms, std::stop_token stop, Wakeup& wakeup) override {
        std::unique_lock lock(wakeup.m_);
        wakeup.cv_.wait_for(lock, stop, std::chrono::milliseconds(ms), [&] { return wakeup.woken_; });
        return !stop.stop_requested();
    }
};

Clock& RealClock() {
    static SystemClock clock;
    return clock;
}

VirtualClock::VirtualClock(std::int64_t startUnixMs, std::uint32_t startTick)
    : startUnix_(startUnixMs), startTick_(startTick) {}

std::uint32_t VirtualClock::TickMs() {
    std::lock_guard lock(m_);
    return static_cast<std::uint32_t>(startTick_ + elapsed_);
}

std::int64_t VirtualClock::UnixMs() {
    std::lock_guard lock(m_);
    return startUnix_ + static_cast<std::int64_t>(elapsed_);
}

bool VirtualClock::SleepFor(std::uint32_t ms, std::stop_token stop) {
    std::unique_lock lock(m_);
    const std::uint64_t deadline = elapsed_ + ms;
    ++sleepers_;
    ++begun_;
    cv_.notify_all();
    const bool reached = cv_.wait(lock, stop, [&] { return elapsed_ >= deadline; });
    --sleepers_;
    return reached;
}

bool VirtualClock::SleepFor(std::uint32_t ms, std::stop_token stop, Wakeup& wakeup) {
    {
        std::lock_guard w(wakeup.m_);
        wakeup.poke_ = [this] {
            std::lock_guard lock(m_);
            cv_.notify_all();
        };
    }
    bool reached;
    {
        std::unique_lock lock(m_);
        const std::uint64_t deadline = elapsed_ + ms;
        ++sleepers_;
        ++begun_;
        cv_.notify_all();
        reached = cv_.wait(lock, stop, [&] { return elapsed_ >= deadline || wakeup.Woken(); });
        --sleepers_;
    }
    std::lock_guard w(wakeup.m_);
    wakeup.poke_ = nullptr;
    return reached;
}

void VirtualClock::Advance(std::uint32_t ms) {
    {
        std::lock_guard lock(m_);
        elapsed_ += ms;
    }
    cv_.notify_all();
}

void VirtualClock::AdvanceInSteps(std::uint32_t total, std::uint32_t step) {
    if (step == 0) step = 1;
    for (std::uint32_t done = 0; done < total;) {
        const std::uint32_t s = std::min(step, total - done);
        Advance(s);
        done += s;
        std::this_thread::yield();
    }
}

void VirtualClock::SetUnixMs(std::int64_t unixMs) {
    std::lock_guard lock(m_);
    startUnix_ = unixMs - static_cast<std::int64_t>(elapsed_);
}

int VirtualClock::SleepsBegun() {
    std::lock_guard lock(m_);
    return begun_;
}

int VirtualClock::Sleepers() {
    std::lock_guard lock(m_);
    return sleepers_;
}

bool VirtualClock::WaitForSleepers(int n, int timeoutMs) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sleepers_ >= n; });
}

}  // namespace platform
