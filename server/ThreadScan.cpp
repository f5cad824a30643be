#include "server/ThreadScan.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/NamedMutex.h"
#include "platform/TextLog.h"
#include "server/FolderWatch.h"
#include "server/LiveListening.h"
#include "server/TForm1.h"
#include "shared/ExtensionList.h"
#include "shared/Retry.h"
#include "shared/Text.h"

namespace server {

namespace console = shared::console;

namespace {

constexpr std::uint32_t kMutexWaitMs = 5000;
constexpr int kNoticeTries = 100;
constexpr int kNoticeTryMs = 20;
constexpr std::uint32_t kTakenMemoryMs = 60000;

struct Recording {
    char state;
    std::string device;
    std::string channel;
    int number;
};

// A recording name: longer than 40 characters, the serial at 22..36, the
// channel from 40 up to ".wav", a decimal channel.
std::optional<Recording> RecordingOf(const std::string& name) {
    if (name.size() <= 40 || name[0] == '1' || !shared::EndsWith(name, ".wav")) return std::nullopt;
    Recording r;
    r.state = name[0];
    r.device = name.substr(21, 15);
    r.channel = name.substr(39, name.size() - 4 - 39);
    long long n = 0;
    if (r.channel.empty() || r.channel.size() > 3 || !shared::ParseInt(r.channel, n) || n < 0 || n > 255)
        return std::nullopt;
    r.number = static_cast<int>(n);
    return r;
}

std::string Field(std::string_view text, std::size_t at, std::size_t width) {
    if (at >= text.size()) return {};
    return shared::TrimCopy(shared::Cp1251ToUtf8(text.substr(at, width)));
}

}  // namespace

bool MaySeeRecord(const std::vector<shared::UserData>& users, const std::string& user,
                  const std::string& extensions) {
    const auto it = std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.name == user; });
    if (it == users.end()) return false;
    if (it == users.begin()) return true;
    std::vector<std::string> allowed;
    shared::ParseExtensionList(it->extensions, allowed);
    if (allowed.empty()) return true;
    std::vector<std::string> record;
    shared::ParseExtensionList(shared::TrimCopy(extensions), record);
    return std::any_of(record.begin(), record.end(), [&](const std::string& e) {
        return std::find(allowed.begin(), allowed.end(), e) != allowed.end();
    });
}

std::optional<console::NewRecord> NewRecordOfNotice(std::string_view bytes) {
    if (bytes.size() != shared::kPlayNoticeSize) return std::nullopt;
    const std::string_view text = bytes.substr(0, bytes.find('\0'));  // text up to its first zero byte
    console::NewRecord m;
    m.device = Field(text, 0, 15);
    m.port = Field(text, 15, 2);
    m.lineName = Field(text, 17, 16);
    m.start = Field(text, 33, 19);
    m.duration = Field(text, 52, 8);
    m.number = Field(text, 64, 35);
    m.callerId = Field(text, 135, 28);
    m.extensions = Field(text, 167, 93);
    return m;
}

std::string ThreadScan::TempData() const { return hub_.managerFolder + "/TempData"; }

void ThreadScan::Start() {
    worker_.Start("ThreadScan", [this](std::stop_token st) { Execute(st); });
}

void ThreadScan::Execute(std::stop_token stop) {
    FolderWatchTiming timing;
    timing.retryMs = hub_.Settings().watchRetryMs;
    timing.quietMs = 0;  // recordings and notices are handled as they come
    timing.burstMaxMs = 0;
    FolderWatchHandlers handlers;
    handlers.ready = &ready_;
    handlers.watched = [this, stop](bool first) { ListTempData(!first, stop); };
    handlers.changes = [this, stop](const std::vector<platform::DirChange>& changes) {
        for (const auto& c : changes) {
            if (stop.stop_requested()) return;
            HandleTempDataChange(c, stop);
        }
    };
    RunFolderWatch(TempData(),
                   platform::kDirAdded | platform::kDirRenamedTo | platform::kDirWritten, timing,
                   handlers, stop);
}

void ThreadScan::ListTempData(bool pushes, std::stop_token stop) {
    std::vector<ActiveLine> present;
    std::vector<std::string> notices;
    for (const auto& e : platform::ListFolder(TempData())) {
        if (!e.regular) continue;
        if (shared::PlayNoticeSlot(e.name)) {
            notices.push_back(e.name);
            continue;
        }
        const auto r = RecordingOf(e.name);
        if (r && r->state == '3') present.push_back({r->device, r->number});
    }
    const auto active = hub_.ActiveLines();
    auto same = [](const ActiveLine& a, const ActiveLine& b) { return a.device == b.device && a.channel == b.channel; };
    for (const auto& a : active)
        if (std::none_of(present.begin(), present.end(), [&](const auto& p) { return same(a, p); })) {
            if (pushes)
                RecordingEnded(a.device, std::to_string(a.channel), a.channel);
            else
                hub_.RemoveActiveLine(a);
        }
    for (const auto& p : present)
        if (std::none_of(active.begin(), active.end(), [&](const auto& a) { return same(a, p); })) {
            if (pushes)
                RecordingStarted(p.device, std::to_string(p.channel), p.channel);
            else
                hub_.AddActiveLine(p);
        }
    std::sort(notices.begin(), notices.end());
    for (const auto& n : notices) HandleNotice(n, stop);
}

void ThreadScan::HandleTempDataChange(const platform::DirChange& change, std::stop_token stop) {
    using K = platform::DirChangeKind;
    if (shared::PlayNoticeSlot(change.name)) {
        if (change.kind == K::RenamedTo || change.kind == K::Written) HandleNotice(change.name, stop);
        return;
    }
    const auto r = RecordingOf(change.name);
    if (!r) return;
    if (change.kind == K::Written) {
        if (r->state == '3' && live_) live_->RecordingFlushed(change.name);
        return;
    }
    if (r->state == '3' && (change.kind == K::Added || change.kind == K::RenamedTo))
        RecordingStarted(r->device, r->channel, r->number);
    else if (r->state == '0' && change.kind == K::RenamedTo)
        RecordingEnded(r->device, r->channel, r->number);
}

void ThreadScan::RecordingStarted(const std::string& device, const std::string& channel, int number) {
    {
        std::lock_guard ring(hub_.RingLock());
        hub_.RemoveRingingLineLocked(device, number - 1);
        hub_.PushToConsoles(console::EncodeLineActive({device, channel}));
    }
    hub_.AddActiveLine({device, number});
}

void ThreadScan::RecordingEnded(const std::string& device, const std::string& channel, int number) {
    {
        std::lock_guard ring(hub_.RingLock());
        hub_.PushToConsoles(console::EncodeLineIdle({"1", device, channel}));
    }
    hub_.ClearLineCall(device, LinePortOfChannel(device, number));
    hub_.RemoveActiveLine({device, number});
}

void ThreadScan::HandleNotice(const std::string& name, std::stop_token stop) {
    const std::string path = TempData() + "/" + name;
    const std::uint32_t now = hub_.clock.TickMs();
    std::erase_if(taken_, [&](const auto& t) { return platform::TickDiff(now, t.second) > kTakenMemoryMs; });
    if (taken_.count(name) && !platform::FileExists(path)) return;  // the second event of a notice we took

    std::optional<std::string> bytes;
    {
        platform::NamedMutex mutex(shared::kPlayNoticeMutex, hub_.managerFolder + "/locks", hub_.clock);
        const bool held = mutex.TryLockFor(kMutexWaitMs, stop);
        shared::Retry retry = shared::Retry::Times(kNoticeTries, kNoticeTryMs);
        retry.sleep = [&](int ms) { hub_.clock.SleepFor(static_cast<std::uint32_t>(ms), stop); };
        retry.Run([&] {
            if (stop.stop_requested()) return true;
            bytes = platform::ReadFile(path);
            return bytes.has_value();
        });
        if (bytes) {
            shared::Retry removal = retry;
            if (!removal.Run([&] { return stop.stop_requested() || platform::RemoveFile(path); }))
                platform::Diag("cannot delete the play notice " + path);
            taken_[name] = hub_.clock.TickMs();
        }
        if (held) mutex.Unlock();
    }
    if (!bytes || stop.stop_requested()) return;
    const auto record = NewRecordOfNotice(*bytes);
    if (!record) {
        platform::Diag("the play notice " + name + " has " + std::to_string(bytes->size()) +
                       " bytes, not " + std::to_string(shared::kPlayNoticeSize) + "; dropped");
        return;
    }
    const std::string message = console::EncodeNewRecord(*record);
    const auto state = hub_.State();
    hub_.PushToConsoles([&](const shared::ConsoleEntry& console) -> std::optional<PushMessage> {
        if (!MaySeeRecord(state->settings.users, console.user, record->extensions)) return std::nullopt;
        return MakePush(message);
    });
}

}  // namespace server
