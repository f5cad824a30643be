// Time for every program: a steady 32-bit millisecond tick (wraps like the
// tick counters the units' timing rules were written for) and the wall time.
// Tests use VirtualClock to run hours of calls without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

#include "shared/DateTime.h"

namespace platform {

// Ends a sleep before its time: after Wake(), the current and every later
// SleepFor with this wakeup returns at once, until Clear().
class Wakeup {
public:
    void Wake();
    void Clear();
    bool Woken() const;

private:
    friend class Clock;
    friend class VirtualClock;
    friend class SystemClock;
    mutable std::mutex m_;
    std::condition_variable_any cv_;
    bool woken_ = false;
    // Set while a virtual clock's sleeper waits, so Wake() reaches it.
    std::function<void()> poke_;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds of a steady clock, modulo 2^32.
    virtual std::uint32_t TickMs() = 0;
    // Wall time, Unix milliseconds.
    virtual std::int64_t UnixMs() = 0;
    // Sleeps `ms` milliseconds. Returns false when `stop` was requested before
    // the time had passed (it then returns at once).
    virtual bool SleepFor(std::uint32_t ms, std::stop_token stop = {}) = 0;
    // The same sleep, which also ends when `wakeup` is woken (true then).
    virtual bool SleepFor(std::uint32_t ms, std::stop_token stop, Wakeup& wakeup);

    shared::DateTime Now() { return shared::DateTime::FromUnixMs(UnixMs()); }
};

// Milliseconds from `earlier` to `later` on the wrapping tick.
inline std::uint32_t TickDiff(std::uint32_t later, std::uint32_t earlier) { return later - earlier; }

// The process-wide real clock.
Clock& RealClock();

// A clock that moves only when the test says so. Sleepers wake when Advance
// carries the time past their deadline, or at stop.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(std::int64_t startUnixMs = 1709625600000 /* 05.03.2024 08:00 UTC */,
                          std::uint32_t startTick = 0);

    std::uint32_t TickMs() override;
    std::int64_t UnixMs() override;
    bool SleepFor(std::uint32_t ms, std::stop_token stop = {}) override;
    bool SleepFor(std::uint32_t ms, std::stop_token stop, Wakeup& wakeup) override;

    void Advance(std::uint32_t ms);
    // Advances in `step` increments, letting sleepers run between steps.
    void AdvanceInSteps(std::uint32_t total, std::uint32_t step);
    void SetUnixMs(std::int64_t unixMs);
    // Number of threads now blocked in SleepFor.
    int Sleepers();
    // Blocks (really) until at least `n` threads sleep, up to `timeoutMs`.
    bool WaitForSleepers(int n, int timeoutMs = 5000);
    // Sleeps begun since construction, so a test can wait until a worker
    // has finished a step and sleeps again before it moves the time on.
    int SleepsBegun();
    // Blocks (really, up to 10 s) until more than `seen` sleeps have begun or
    // `done` holds; Poke() makes it look at `done` again.
    template <class Pred>
    bool WaitForSleep(int seen, Pred done) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return begun_ > seen || done(); });
    }
    void Poke() { cv_.notify_all(); }

private:
    std::mutex m_;
    std::condition_variable_any cv_;
    std::uint64_t elapsed_ = 0;  // ms since construction
    std::int64_t startUnix_;
    std::uint32_t startTick_;
    int sleepers_ = 0;
    int begun_ = 0;
};

}  // namespace platform
