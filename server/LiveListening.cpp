#include "server/LiveListening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Net.h"
#include "server/TForm1.h"

namespace server {

namespace {
constexpr std::uint16_t kG729Tag = 131;
constexpr std::size_t kHeaderBytes = 44;

bool ReadAt(int fd, void* data, std::size_t size, off_t at) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, at);
        if (n <= 0) return false;
        p += n;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

struct LiveListening::Online {
    std::string host;
    std::string deviceId;  // guarded by onlineLock
    std::string lineName;  // guarded by onlineLock
    std::size_t chunk = 16000;
    std::uint64_t lastSize = 0;  // the session's own thread only
    std::vector<std::string> flushed;  // names flushed since the last wake; guarded by onlineLock
    bool stopped = false;              // guarded by onlineLock
    std::condition_variable_any wake;
    platform::net::TcpStream stream;
};

std::size_t LiveListening::ChunkSize(const std::string& serial) {
    return serial.size() >= 9 && serial[8] == 'M' ? 8000 : 16000;
}

std::size_t LiveListening::Sessions() {
    std::lock_guard lock(onlineLock);
    return onlineSessions.size();
}

void LiveListening::StartListening(RequestContext& c) {
    const auto field = c.stream.ReadField(30);
    if (!field) return;
    const std::string device = field->substr(0, std::min<std::size_t>(15, field->size()));
    const std::string line = field->size() > 15 ? field->substr(15) : std::string();
    const auto& settings = c.hub.Settings();
    auto stream = platform::net::TcpStream::Connect(c.peer, settings.pushPort, settings.pushConnectTimeoutMs);
    if (!stream) return;
    stream->SetWriteTimeout(settings.pushSendTimeoutMs);
    if (!stream->WriteField("e", shared::console::kLetterWidth)) return;

    auto session = std::make_shared<Online>();
    {
        std::lock_guard lock(onlineLock);
        const auto it = std::find_if(onlineSessions.begin(), onlineSessions.end(),
                                     [&](const auto& s) { return s->host == c.peer; });
        if (it != onlineSessions.end()) {
            // The running session follows the new line; this connection
            // carried only the letter.
            (*it)->deviceId = device;
            (*it)->lineName = line;
            return;
        }
        session->host = c.peer;
        session->deviceId = device;
        session->lineName = line;
        session->chunk = ChunkSize(device);
        session->stream = std::move(*stream);
        onlineSessions.push_back(session);
    }

    for (;;) {
        std::vector<std::string> names;
        {
            std::unique_lock lock(onlineLock);
            session->wake.wait(lock, c.stop, [&] { return session->stopped || !session->flushed.empty(); });
            if (session->stopped || c.stop.stop_requested()) break;
            names.swap(session->flushed);
        }
        bool ok = true;
        for (const auto& name : names)
            if (!(ok = SendRecordingTail(*session, name))) break;
        if (!ok) break;
    }
    {
        std::lock_guard lock(onlineLock);
        std::erase(onlineSessions, session);
    }
    session->stream.Shutdown();
    session->stream.Close();
}

void LiveListening::StopListening(RequestContext& c) {
    {
        std::lock_guard lock(onlineLock);
        const auto it = std::find_if(onlineSessions.begin(), onlineSessions.end(),
                                     [&](const auto& s) { return s->host == c.peer; });
        if (it != onlineSessions.end()) {
            (*it)->stopped = true;
            (*it)->wake.notify_all();
            onlineSessions.erase(it);
        }
    }
    c.stream.WriteField("1", 1);
}

void LiveListening::RecordingFlushed(const std::string& name) {
    if (name.size() <= 43 || name[0] != '3') return;
    const std::string device = name.substr(21, 15);
    const std::string line = name.substr(39, name.size() - 4 - 39);
    std::lock_guard lock(onlineLock);
    for (auto& s : onlineSessions)
        if (s->deviceId == device && s->lineName == line) {
            s->flushed.push_back(name);
            s->wake.notify_all();
        }
}

bool LiveListening::SendRecordingTail(Online& s, const std::string& name) {
    const std::string path = hub_.managerFolder + "/TempData/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // gone already: no chunk, the session goes on
    std::uint8_t tag[2] = {0, 0};
    const std::uint16_t format = ReadAt(fd, tag, 2, 20) ? static_cast<std::uint16_t>(tag[0] | tag[1] << 8) : 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return true;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::string chunk;
    if (size != s.lastSize && size >= s.chunk + kHeaderBytes && format != kG729Tag) {
        chunk.assign(s.chunk, '\0');
        std::uint64_t n = s.chunk;
        if (s.lastSize != 0 && size > s.lastSize) n = std::min<std::uint64_t>(size - s.lastSize, s.chunk);
        // A file smaller than the last one (the line's next recording) gives
        // its newest whole chunk.
        if (!ReadAt(fd, chunk.data(), static_cast<std::size_t>(n), static_cast<off_t>(size - n))) chunk.clear();
    }
    ::close(fd);
    s.lastSize = size;
    if (chunk.empty()) return true;
    return s.stream.WriteAll(chunk);
}

}  // namespace server
