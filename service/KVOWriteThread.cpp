#include "service/KVOWriteThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/DirWatcher.h"
#include "platform/Files.h"
#include "platform/TextLog.h"
#include "service/TForm1.h"
#include "service/UsbReader.h"
#include "shared/CommandFile.h"
#include "shared/Text.h"

namespace service {
namespace {

enum class ReadResult { Ok, NotRegular, Unreadable };

// Reads at most `limit` bytes of a regular file; a FIFO, a link, a folder
// or a device is not opened through.
ReadResult ReadCommandFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out,
                           std::uint64_t* size = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ELOOP ? ReadResult::NotRegular : ReadResult::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::NotRegular;
    }
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    out.resize(limit);
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::Unreadable;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return ReadResult::Ok;
}

bool IsDirectoryEntry(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The list of readers of a family letter (M KM4, S KSS, T KTS, V KVO).
std::vector<UsbReader*>* ReadersOf(TForm1& hub, char family) {
    switch (family) {
        case 'V':
            return &hub.kvoThreads;
        case 'M':
            return &hub.km4Threads;
        case 'S':
            return &hub.kssThreads;
        case 'T':
            return &hub.ktsThreads;
        default:
            return nullptr;
    }
}

void Rescan(TForm1& hub) {
    for (const auto& e : platform::ListFolder(hub.serviceFolder))
        if (!e.name.empty()) KVOWriteThread::HandleCommandFile(hub, e.name);
}

}  // namespace

void TForm1::OpenAcceptWindow(std::uint32_t ms) {
    std::lock_guard lock(acceptWindowMutex_);
    acceptUntil_ = clock.TickMs() + ms;
    addMode = true;
}

bool TForm1::AcceptWindowOpen() {
    std::lock_guard lock(acceptWindowMutex_);
    if (addMode && static_cast<std::int32_t>(clock.TickMs() - acceptUntil_) >= 0) {
        addMode = false;
        platform::Diag("the acceptance window of new Ethernet VoIP units is closed");
    }
    return addMode;
}

void KVOWriteThread::HandleCommandFile(TForm1& hub, const std::string& entry) {
    const std::string ansi = shared::Utf8ToCp1251(entry);
    const auto name = shared::ParseCommandFileName(ansi);
    if (!name) return;  // not a command file: left alone
    const std::string path = hub.serviceFolder + "/" + entry;
    if (IsDirectoryEntry(path)) return;
    const std::string shown = shared::PrintableText(ansi);
    const std::string serial = shared::PrintableText(name->serial);
    auto refuse = [&](const std::string& why) {
        hub.WriteLog(serial, "Файл команды " + shown + " отклонён: " + why);
        platform::Diag("command file " + shown + " refused: " + why);
    };
    const auto done = [&] { platform::RemoveFile(path); };

    const bool familyKnown = std::string_view("VMST1").find(name->family) != std::string_view::npos;
    const bool actionKnown = std::string_view("cra").find(name->action) != std::string_view::npos;
    if (!familyKnown || !actionKnown || (name->action == 'a' && name->family != '1')) {
        refuse("неизвестная команда");
        return done();
    }

    if (name->action == 'a') {
        // New Ethernet VoIP units are accepted for 15 s from this file on;
        // the exchanges of the readers go on meanwhile.
        hub.OpenAcceptWindow(kAcceptWindowMs);
        hub.StartSniffer();
        platform::Diag("accepting new Ethernet VoIP units for 15 s");
        return done();
    }

    std::vector<std::uint8_t> content;
    if (name->action == 'c') {
        const std::size_t expected = *shared::SendContentSize(name->family);
        std::uint64_t size = 0;
        const auto read = ReadCommandFile(path, expected + 1, content, &size);
        if (read == ReadResult::NotRegular) {
            refuse("не обычный файл");
            return done();
        }
        if (read == ReadResult::Unreadable) {
            // Already handled and deleted (a second notice of one file), or
            // unreadable: nothing to send.
            if (platform::FileExists(path)) refuse("файл не читается");
            return done();
        }
        if (content.size() != expected) {
            refuse("размер " + std::to_string(std::max<std::uint64_t>(size, content.size())) + " байт вместо " +
                   std::to_string(expected));
            return done();
        }
    } else {
        std::vector<std::uint8_t> ignored;
        if (ReadCommandFile(path, 0, ignored) == ReadResult::NotRegular) {
            refuse("не обычный файл");
            return done();
        }
    }
    const auto kind = name->action == 'c' ? ConfigRequests::Kind::Write : ConfigRequests::Kind::Read;

    bool taken = false;
    if (name->family == '1') {
        std::lock_guard lock(hub.ethListMutex);
        for (auto& unit : hub.kvomUnits)
            if (unit.serial == name->serial) {
                taken = unit.requests->Offer(kind, content);
                break;
            }
    } else {
        std::lock_guard lock(hub.readerListMutex);
        for (UsbReader* r : *ReadersOf(hub, name->family))
            if (r->serial == name->serial) {
                taken = r->requests.Offer(kind, content);
                break;
            }
    }
    if (!taken) {
        hub.WriteLog(serial, "Команда " + shown + " не выполнена: устройство не работает");
        platform::Diag("command file " + shown + ": no running reader of " + serial);
    }
    done();
}

void KVOWriteThread::Execute(TForm1& hub, std::stop_token stop) {
    platform::DirWatcher watcher(hub.serviceFolder, platform::kDirWritten | platform::kDirRenamedTo);
    if (!watcher.Ok()) {
        platform::Diag("command files: cannot watch " + hub.serviceFolder + ": " + watcher.Error());
        return;
    }
    std::stop_callback wake(stop, [&watcher] { watcher.Wake(); });
    Rescan(hub);  // files that came before the watch began
    while (!stop.stop_requested()) {
        // While the acceptance window is open the mailbox looks often enough
        // to close it on time.
        const auto changes = watcher.Wait(stop, hub.AcceptWindowOpen() ? 100 : -1);
        hub.AcceptWindowOpen();
        for (const auto& c : changes) {
            if (stop.stop_requested()) return;
            if (c.kind == platform::DirChangeKind::Overflow) {
                Rescan(hub);
            } else if (c.kind == platform::DirChangeKind::Lost) {
                platform::Diag("command files: the folder " + hub.serviceFolder + " is gone");
                return;
            } else {
                HandleCommandFile(hub, c.name);
            }
        }
    }
}

}  // namespace service
