// 'y', 'x' and '3': the hand-over of device parameters to PKService. The
// server never talks to a unit: it writes a command file whole into the
// PKService folder and judges the outcome by what PKService leaves in the
// manager folder afterwards: the unit's settings file written anew, and for
// a K1O unit the markers writedone and readdone (deleted before the request,
// so only a fresh one counts).
#include <array>

#include "platform/Files.h"
#include "server/DeviceRequests.h"
#include "server/TForm1.h"
#include "shared/CommandFile.h"
#include "shared/DeviceBlock.h"
#include "shared/DeviceCommand.h"
#include "shared/DeviceSettingsFile.h"
#include "shared/KvoParamBlock.h"
#include "shared/RecordingName.h"

namespace server {

namespace {

constexpr std::size_t kReadbackSize = 45;
constexpr const char* kWriteDone = "writedone";
constexpr const char* kReadDone = "readdone";

std::int64_t Ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::string ServiceFolder(const TForm1& hub) { return hub.installRoot + "PKService"; }
std::string InManager(const TForm1& hub, const std::string& name) { return hub.managerFolder + "/" + name; }

bool WriteCommandFile(const TForm1& hub, std::string_view word, const std::string& serial,
                      const std::vector<std::uint8_t>& content) {
    const std::string path = ServiceFolder(hub) + "/" + shared::CommandFileNameOf(word, serial);
    return platform::WriteFileAtomic(path, std::string(content.begin(), content.end()));
}

// Waits up to `ms` on the hub's clock for `done`, looking every kPoll ms.
// False at the end of the wait without `done`, and at once at stop.
template <class Done>
bool WaitFor(RequestContext& c, std::uint32_t ms, Done done) {
    for (std::uint32_t waited = 0;;) {
        if (done()) return true;
        if (waited >= ms) return false;
        const std::uint32_t step = std::min(DeviceWaits::kPoll, ms - waited);
        if (!c.hub.clock.SleepFor(step, c.stop)) return false;
        waited += step;
    }
}

std::optional<std::vector<std::uint8_t>> ReadRaw(RequestContext& c, std::size_t size) {
    std::vector<std::uint8_t> raw(size);
    if (!c.stream.ReadExact(raw.data(), raw.size())) return std::nullopt;
    return raw;
}

void Reply(RequestContext& c, bool ok) {
    const std::array<std::uint8_t, 2> reply{static_cast<std::uint8_t>(ok ? 1 : 0), 0};
    c.stream.WriteAll(reply.data(), reply.size());
}

}  // namespace

FileMark FileMark::Of(const std::string& path) {
    FileMark m;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return m;
    m.exists = true;
    m.device = st.st_dev;
    m.inode = st.st_ino;
    m.mtimeNs = Ns(st.st_mtim);
    m.ctimeNs = Ns(st.st_ctim);
    m.size = st.st_size;
    return m;
}

bool FileMark::RewrittenIn(const FileMark& now) const {
    if (!now.exists) return false;
    if (!exists) return true;
    return now.device != device || now.inode != inode || now.mtimeNs != mtimeNs || now.ctimeNs != ctimeNs ||
           now.size != size;
}

void WriteDeviceParams(RequestContext& c) {
    const auto device = c.stream.ReadField(30);
    if (!device) return;
    // A serial names the command and settings files: anything else is
    // refused before a byte is read or written.
    if (!shared::IsValidSerialText(*device)) return Reply(c, false);
    const char family = (*device)[8];
    const auto size = shared::SendContentSize(family);
    if (!size) return Reply(c, false);  // no command for this family: nothing was sent
    const bool voip = family == 'V' || family == '1';
    const auto raw = ReadRaw(c, voip ? shared::KvoParamBlock::kSize : shared::DeviceCommand::kSize);
    if (!raw) return;

    std::vector<std::uint8_t> content;
    if (family == 'V') {
        content = {0, 1, 2, 3, 4, 5, 6, 7};
        content.insert(content.end(), raw->begin(), raw->end());
    } else if (family == '1') {
        content.assign(raw->begin(), raw->begin() + shared::KvoParamBlock::kHeadSize);
        content.resize(shared::kK1oCommandSize, 0);
    } else {
        content = *raw;
    }

    bool ok = false;
    if (family == '1') {
        const std::string marker = InManager(c.hub, kWriteDone);
        platform::RemoveFile(marker);
        WriteCommandFile(c.hub, shared::kSendWord, *device, content);
        ok = WaitFor(c, DeviceWaits::kWriteK1o, [&] { return platform::FileExists(marker); });
    } else {
        const std::string settings = shared::DeviceSettingsPath(c.hub.managerFolder, *device);
        const FileMark before = FileMark::Of(settings);
        WriteCommandFile(c.hub, shared::kSendWord, *device, content);
        ok = WaitFor(c, DeviceWaits::kWrite, [&] { return before.RewrittenIn(FileMark::Of(settings)); });
    }
    if (c.stop.stop_requested()) return;
    Reply(c, ok);
}

void ReadDeviceParams(RequestContext& c) {
    const auto device = c.stream.ReadField(30);
    if (!device) return;
    std::array<std::uint8_t, kReadbackSize> reply{};
    auto send = [&] { c.stream.WriteAll(reply.data(), reply.size()); };
    if (!shared::IsValidSerialText(*device) || !shared::SettingsFormOfSerial(*device)) return send();
    const char family = (*device)[8];
    const std::string settings = shared::DeviceSettingsPath(c.hub.managerFolder, *device);

    bool fresh = false;
    if (family == '1') {
        const std::string marker = InManager(c.hub, kReadDone);
        platform::RemoveFile(marker);  // an old marker would pass old data off as the unit's answer
        WriteCommandFile(c.hub, shared::kReadWord, *device, shared::ReadContent(*device));
        fresh = WaitFor(c, DeviceWaits::kReadK1o, [&] { return platform::FileExists(marker); });
    } else {
        const FileMark before = FileMark::Of(settings);
        WriteCommandFile(c.hub, shared::kReadWord, *device, shared::ReadContent(*device));
        fresh = WaitFor(c, DeviceWaits::kRead, [&] { return before.RewrittenIn(FileMark::Of(settings)); });
    }
    if (c.stop.stop_requested()) return;
    if (!fresh) return send();
    const auto bytes = platform::ReadFile(settings);
    if (!bytes) return send();
    auto fill = [&](std::size_t at, std::size_t count) {
        for (std::size_t i = 0; i < count && i < bytes->size(); ++i)
            reply[at + i] = static_cast<std::uint8_t>((*bytes)[i]);
    };
    if (family == 'V' || family == '1') {
        reply[0] = 'K';
        reply[1] = 'V';
        reply[2] = 'O';
        reply[3] = '-';
        reply[4] = 0;
        reply[5] = 1;
        fill(6, kReadbackSize - 6);
    } else {
        reply[0] = 1;
        fill(1, shared::DeviceBlock::kSize);
    }
    send();
}

void SearchDevices(RequestContext& c) {
    WriteCommandFile(c.hub, shared::kAcceptWord, std::string(shared::kSearchSerial), shared::AcceptContent());
}

}  // namespace server
