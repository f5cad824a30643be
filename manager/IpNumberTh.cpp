#include "manager/IpNumberTh.h"

#include <algorithm>

#include "manager/TForm1.h"
#include "platform/Files.h"
#include "platform/FolderFeed.h"
#include "platform/TextLog.h"
#include "shared/IpCallNote.h"
#include "shared/NumberNoteFile.h"

namespace manager {
namespace {

// Names this short are no notes.
constexpr std::size_t kShortestNoteName = 9;
// A number note is its length byte and at most 255 bytes.
constexpr std::size_t kLongestLineNote = 256;

template <class Table>
void PruneTable(Table& table, std::uint32_t now) {
    std::erase_if(table, [now](const auto& e) {
        return platform::TickDiff(now, e.addedTick) > IpNumberTh::kMaxNoteAgeMs;
    });
    if (table.size() > IpNumberTh::kMaxNotes)
        table.erase(table.begin(),
                    table.begin() + static_cast<std::ptrdiff_t>(table.size() - IpNumberTh::kMaxNotes));
}

std::string TwoDigits(int n) {
    return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
}

}  // namespace

IpNumberTh::IpNumberTh(TForm1& hub) : hub_(hub), folder_(hub.installRoot + "PKService") {}

void IpNumberTh::Execute(std::stop_token stop) {
    platform::FolderFeed feed(folder_, {}, hub_.clock);
    feed.Run(
        stop, [this](const std::string& name) { StoreNumberFile(name); },
        [this](const std::string& why) {
            if (!why.empty()) platform::Diag("number notes: " + folder_ + ": " + why);
        });
}

void IpNumberTh::StoreNumberFile(const std::string& name) {
    if (name.size() <= kShortestNoteName) return;
    if (shared::IpCallNoteCounter(name)) {
        StoreIpNote(name);
        return;
    }
    const auto parts = shared::ParseNumberNoteName(name);
    if (parts && parts->kind == shared::NumberNoteKind::Number)
        StoreLineNote(name, parts->serial, parts->line);
    // Any other name is passed over: the mailbox's command files live here too.
}

void IpNumberTh::StoreIpNote(const std::string& name) {
    // One byte more than a note, so a longer file is seen as such.
    const auto bytes = platform::ReadOutside(folder_, name, shared::kIpCallNoteSize + 1);
    if (!bytes) return;  // not a regular file, or gone: left alone
    platform::RemoveFile(folder_ + "/" + name);
    const auto note = shared::IpCallNote::Parse(*bytes);
    if (!note) {
        hub_.LogLine("Файл номеров " + name + " отброшен: не заметка о вызове (" +
                     std::to_string(bytes->size()) + " байт)");
        return;
    }
    const std::uint32_t now = hub_.clock.TickMs();
    const std::string line = TwoDigits(note->line);
    std::lock_guard numbers(hub_.mutexGetNum);
    bool found = false;
    for (auto& e : hub_.ipNumberTable) {
        if (e.start != note->start || e.serial != note->serial || e.line != line) continue;
        // A later note of the same recording: new numbers, the first state.
        e.number = note->number;
        e.name = note->name;
        found = true;
    }
    if (!found)
        hub_.ipNumberTable.push_back(
            {note->start, note->serial, line, note->number, note->name, note->incoming ? "1" : "0", now});
    Prune(now);
}

void IpNumberTh::StoreLineNote(const std::string& name, const std::string& serial, char line) {
    const auto bytes = platform::ReadOutside(folder_, name, kLongestLineNote);
    if (!bytes) return;
    platform::RemoveFile(folder_ + "/" + name);
    const auto text = shared::DecodeNumberNote(*bytes);
    const auto number = text ? shared::LineNumberOfNote(*text) : std::nullopt;
    if (!number) return;  // an empty note says nothing
    const std::uint32_t now = hub_.clock.TickMs();
    const std::string lineText(1, line);
    std::lock_guard numbers(hub_.mutexGetNum);
    auto& table = hub_.kmNumberTable;
    const auto it = std::find_if(table.begin(), table.end(), [&](const kmnumberinfo& e) {
        return e.serial == serial && e.line == lineText;
    });
    if (number->number.empty()) {
        // A call without a number: the line's last number is not its.
        if (it != table.end()) table.erase(it);
    } else if (it != table.end()) {
        it->number = number->number;
        it->incoming = number->incoming;
        it->addedTick = now;
    } else {
        table.push_back({serial, lineText, number->number, static_cast<std::uint8_t>(number->incoming), now});
    }
    Prune(now);
}

void IpNumberTh::Prune(std::uint32_t now) {
    PruneTable(hub_.ipNumberTable, now);
    PruneTable(hub_.kmNumberTable, now);
}

}  // namespace manager
