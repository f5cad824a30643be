#include "server/IpNumberTh.h"

#include <algorithm>

#include "platform/Files.h"
#include "server/CtiThread.h"
#include "server/TForm1.h"
#include "shared/CtiEventFile.h"
#include "shared/IpCallNote.h"
#include "shared/NumberNoteFile.h"
#include "shared/Text.h"

namespace server {

namespace console = shared::console;

namespace {
constexpr std::uint32_t kBlinkMs = 1000;
// The longest number note: the length byte and its text.
constexpr std::size_t kNumberNoteMax = 1 + 255;
}  // namespace

IpNumberTh::IpNumberTh(TForm1& hub, CtiThread& cti)
    : hub_(hub), cti_(cti), folder_(hub.installRoot + "PKHttpServer") {}

void IpNumberTh::Start() {
    worker_.Start("IpNumberTh", [this](std::stop_token stop) {
        platform::FolderFeed feed(folder_);
        feed.Run(stop, [this](const std::string& name) { HandleNumberFile(name); });
    });
}

void IpNumberTh::Stop() {
    worker_.Stop();
    blinkers_.StopAll();
}

void IpNumberTh::HandleNumberFile(const std::string& name) {
    if (shared::CtiKindOfName(name) != shared::CtiEventKind::None) {
        cti_.HandleCtiFile(name);
        return;
    }
    const std::string path = folder_ + "/" + name;
    if (shared::IpCallNoteCounter(name)) {
        platform::OutsideFile::Status status{};
        const auto bytes = platform::ReadOutside(folder_, name, shared::kIpCallNoteSize + 1, &status);
        if (!bytes) return;  // not a regular file, or not readable: left alone
        platform::RemoveFile(path);
        const std::string text = bytes->substr(0, bytes->find('\0'));
        if (text.size() != shared::kIpCallNoteSize || !shared::IpCallNote::Parse(text)) return;
        auto field = [&](std::size_t from, std::size_t size) {
            return shared::TrimCopy(shared::Cp1251ToUtf8(text.substr(from - 1, size)));
        };
        hub_.PushToConsoles(console::EncodeLineNumber(
            {field(20, 15), text.substr(34, 2), field(67, 40), field(37, 30), text.substr(106, 1)}));
        return;
    }
    const auto note = shared::ParseNumberNoteName(name);
    if (!note) return;
    const bool shown = hub_.State()->settings.numberSource == 0;
    switch (note->kind) {
        case shared::NumberNoteKind::Number: {
            const auto bytes = platform::ReadOutside(folder_, name, kNumberNoteMax);
            if (!bytes) return;
            platform::RemoveFile(path);
            const auto text = shared::DecodeNumberNote(*bytes);
            if (!text || text->empty() || !shown) return;
            const bool incoming = (*text)[0] == 'i';
            hub_.PushToConsoles(console::EncodeLineNumber({note->serial, std::string(1, note->line),
                                                           shared::Cp1251ToUtf8(text->substr(1)), "",
                                                           incoming ? "1" : "0"}));
            return;
        }
        case shared::NumberNoteKind::Ring:
            if (!platform::OutsideFile(folder_, name).Ok()) return;
            platform::RemoveFile(path);
            if (shown) Ring(note->serial, note->line - '0');
            return;
        case shared::NumberNoteKind::RingOver: {
            if (!platform::OutsideFile(folder_, name).Ok()) return;
            platform::RemoveFile(path);
            if (!shown) return;
            std::lock_guard lock(hub_.RingLock());
            hub_.RemoveRingingLineLocked(note->serial, note->line - '0');
            hub_.PushToConsoles(console::EncodeLineIdle({"1", note->serial, std::to_string(note->line - '0' + 1)}));
            return;
        }
    }
}

void IpNumberTh::Ring(const std::string& serial, int channel) {
    std::lock_guard lock(hub_.RingLock());
    auto& lines = hub_.RingingLinesLocked();
    const bool ringing = std::any_of(lines.begin(), lines.end(), [&](const RingingLine& r) {
        return r.device == serial && r.channel == channel;
    });
    if (ringing) return;
    lines.push_back({serial, channel, false});
    blinkers_.Reap();
    blinkers_.Spawn("IncNumbCon", [this, serial, channel](std::stop_token stop) { Blink(serial, channel, stop); });
}

void IpNumberTh::Blink(const std::string& serial, int channel, std::stop_token stop) {
    const std::string port = std::to_string(channel + 1);
    do {
        std::lock_guard lock(hub_.RingLock());
        auto& lines = hub_.RingingLinesLocked();
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const RingingLine& r) { return r.device == serial && r.channel == channel; });
        if (it == lines.end()) return;
        it->blink = !it->blink;
        hub_.PushToConsoles(it->blink ? console::EncodeLineActive({serial, port})
                                      : console::EncodeLineIdle({"0", serial, port}));
    } while (hub_.clock.SleepFor(kBlinkMs, stop));
}

}  // namespace server
