#include "manager/CtiTh.h"

#include "manager/BillexTh.h"
#include "manager/TForm1.h"
#include "platform/Files.h"
#include "platform/TextLog.h"
#include "shared/Text.h"

namespace manager {
namespace {

std::string Column(const std::string& utf8) {
    return shared::Cp1251ToUtf8(shared::FixedWidth(shared::Utf8ToCp1251(utf8), kCtiLogColumn));
}

}  // namespace

std::string CtiLogLine(const std::string& addedAt, const CtiEntry& e) {
    return Column(addedAt) + Column(e.key) + Column(e.ext) + Column(e.number) + Column(e.callerId) +
           Column(std::to_string(e.direction));
}

CtiTh::CtiTh(TForm1& hub, CtiOptions options)
    : hub_(hub),
      folder_(hub.installRoot + "PKService"),
      options_(options),
      feed_(folder_, {.listAtStart = true, .everyWrite = false, .pollMs = options.pollMs, .retryMs = 1000},
            hub.clock),
      pairing_(options.limits) {}

void CtiTh::Execute(std::stop_token stop) {
    feed_.Run(
        stop, [&](const std::string& name) { HandleCtiFile(name, stop); },
        [&](const std::string& why) {
            if (!why.empty()) platform::Diag("CTI events: " + why);
        });
}

void CtiTh::HandleCtiFile(const std::string& name, std::stop_token stop) {
    const auto kind = shared::CtiKindOfName(name);
    if (kind == shared::CtiEventKind::None) return;
    ++busy_;
    struct Done {
        std::atomic<int>& busy;
        ~Done() { --busy; }
    } done{busy_};
    using S = platform::OutsideFile::Status;
    std::optional<std::string> bytes;
    for (int attempt = 0; attempt < options_.openTries && !bytes; ++attempt) {
        S status = S::Unreadable;
        bytes = platform::ReadOutside(folder_, name, shared::kCtiEventSize, &status);
        if (bytes) break;
        if (status == S::Missing) return;  // read and deleted already, or withdrawn
        if (status == S::NotRegular) {
            platform::Diag("CTI events: " + folder_ + "/" + name + " is not a regular file; left alone");
            return;
        }
        if (attempt + 1 == options_.openTries || !hub_.clock.SleepFor(options_.retryMs, stop)) {
            platform::Diag("CTI events: cannot read " + folder_ + "/" + name);
            return;
        }
    }
    const std::string path = folder_ + "/" + name;
    for (int attempt = 0; attempt < options_.deleteTries; ++attempt) {
        if (platform::RemoveFile(path)) break;
        if (attempt + 1 == options_.deleteTries || !hub_.clock.SleepFor(options_.retryMs, stop)) {
            platform::Diag("CTI events: cannot delete " + path + "; it is read again at its next change");
            break;
        }
    }
    const auto event = shared::ParseCtiEvent(kind, *bytes);
    if (!event) {
        hub_.LogLine("CTI: файл события " + name + " пуст; событие не применено");
        return;
    }
    const auto outcome = pairing_.Apply(*event, hub_.clock.TickMs());
    for (const auto& note : outcome.notes) hub_.LogLine(note);
    Move(outcome.moved, stop);
}

void CtiTh::Move(const std::vector<CtiEntry>& entries, std::stop_token stop) {
    for (const auto& e : entries) {
        // Read under the settings lock, which also holds the move back
        // while a settings load runs.
        bool logging;
        {
            std::lock_guard settings(hub_.settingsLock);
            logging = hub_.settings.logging != 0;
        }
        const auto now = hub_.clock.Now();
        {
            std::lock_guard numbers(hub_.mutexGetNum);
            if (stop.stop_requested()) return;  // the number source has changed
            auto& rows = hub_.callInfo.rows;
            if (rows.size() > kCallInfoMaxRows) rows.erase(rows.begin());
            hub_.callInfo.Append({e.number, e.ext, e.callerId, e.co, e.direction, now});
        }
        if (logging)
            platform::AppendLogLine(hub_.managerFolder + "/" + kCtiLogName, CtiLogLine(shared::FormatDateTime(now), e),
                                    shared::Retry::Once());
    }
}

}  // namespace manager
