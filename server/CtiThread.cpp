#include "server/CtiThread.h"

#include "platform/FolderFeed.h"
#include "platform/Files.h"
#include "platform/TextLog.h"
#include "server/TForm1.h"

namespace server {

namespace console = shared::console;

CtiThread::CtiThread(TForm1& hub, std::string folder) : hub_(hub), folder_(std::move(folder)) {}

void CtiThread::Start() {
    std::lock_guard lock(lock_);
    if (running_) return;
    running_ = true;
    pairing_ = CtiCallPairing{};
}

void CtiThread::Stop() {
    std::lock_guard lock(lock_);
    running_ = false;
}

bool CtiThread::Running() const {
    std::lock_guard lock(lock_);
    return running_;
}

void CtiThread::HandleCtiFile(const std::string& name) {
    std::vector<std::string> pushes;
    {
        std::lock_guard lock(lock_);
        if (!running_) return;
        const auto kind = shared::CtiKindOfName(name);
        const auto bytes = platform::ReadOutside(folder_, name, shared::kCtiEventSize);
        if (!bytes) return;  // not a regular file, or not readable: left alone
        platform::RemoveFile(folder_ + "/" + name);
        const auto event = shared::ParseCtiEvent(kind, *bytes);
        if (!event) return;
        const CtiStep step = pairing_.Apply(*event);
        std::vector<std::string> notes = step.notes;
        hub_.UpdateCtiLines([&](std::vector<CtiLine>& table) {
            if (step.ended) EndCtiLine(table, *step.ended);
            for (const auto& call : step.calls)
                if (const auto push = ApplyCtiCall(table, call, CtiCallLimits{}.lineTable, &notes)) {
                    // The entry just appended holds the number as shown.
                    hub_.SetLineCallOfParty(call.party, table.back().number, call.otherNumber, call.incoming);
                    pushes.push_back(console::EncodeCtiCallInfo(
                        {push->lineName, push->partyNumber, push->number, push->incoming}));
                }
        });
        for (const auto& note : notes) platform::Diag(note);
    }
    for (auto& push : pushes) hub_.PushToConsoles(std::move(push));
}

}  // namespace server
