// The dispatch table, and the requests of the frame itself (Logout,
// ServerProbe) and of the announcement messages.
#include "server/Requests.h"

#include "platform/Files.h"
#include "server/SettingsCommand.h"
#include "server/LiveListening.h"
#include "server/Records.h"
#include "server/DeviceRequests.h"
#include "server/TForm1.h"
#include "shared/AnnouncementSettings.h"
#include "shared/RecordingName.h"
#include "shared/Text.h"

namespace server {

namespace console = shared::console;

void RegisterRequestHandlers(TForm1& hub) {
    hub.RegisterHandler('a', Login);
    hub.RegisterHandler('j', Logout);
    hub.RegisterHandler('l', [](RequestContext& c) { c.hub.Live().StartListening(c); });
    hub.RegisterHandler('s', [](RequestContext& c) { c.hub.Live().StopListening(c); });
    hub.RegisterHandler('w', ServerProbe);
    hub.RegisterHandler('1', SetLineMessage);
    hub.RegisterHandler('2', DeleteLineMessage);
    hub.RegisterHandler('4', SaveLineMessages);
    RegisterRecordHandlers(hub);
    RegisterDeviceRequestHandlers(hub);
    hub.RegisterHandler('b', SaveSettings);
    hub.RegisterHandler('e', ChangePassword);
    hub.RegisterHandler('f', AddUser);
    hub.RegisterHandler('g', DeleteUser);
    hub.RegisterHandler('h', EditUser);
}

void Logout(RequestContext& c) { c.hub.UnregisterConsole(c.peer); }

void ServerProbe(RequestContext& c) {
    if (!c.stream.ReadField(30)) return;
    if (!c.stream.WriteField(TForm1::kProbeAnswer1, 10)) return;
    if (!c.stream.ReadField(20)) return;
    c.stream.WriteField(TForm1::kProbeAnswer2, 10);
}

namespace {

// A slot is its decimal number (normally 1 to 8).
bool IsSlotText(const std::string& slot) {
    if (slot.empty() || slot.size() > 2) return false;
    return std::all_of(slot.begin(), slot.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::string SlotPath(const TForm1& hub, const std::string& device, const std::string& slot) {
    return hub.managerFolder + "/" + device + "Line" + slot;
}

// The delay field: decimal seconds, stored modulo 256 (-1 is 255).
std::optional<std::uint8_t> ReadDelay(RequestContext& c) {
    const auto text = c.stream.ReadField(2);
    long long value = 0;
    if (!text || !shared::ParseInt(*text, value)) return std::nullopt;
    return static_cast<std::uint8_t>(static_cast<unsigned long long>(value) & 0xFF);
}

void WriteSlot(const std::string& path, const std::string& wav, std::uint8_t delay) {
    platform::WriteFileAtomic(path, shared::EncodeAnnouncement({wav, delay}));
}

}  // namespace

void SetLineMessage(RequestContext& c) {
    const auto device = c.stream.ReadField(30);
    const auto slot = device ? c.stream.ReadField(2) : std::nullopt;
    if (!slot) return;
    const auto delay = ReadDelay(c);
    if (!delay) return;
    const auto wav = c.stream.ReadField(shared::kAnnouncementPathWidth);
    if (!wav) return;
    if (!shared::IsValidSerialText(*device) || !IsSlotText(*slot) || !shared::IsAcceptableAnnouncementPath(*wav))
        return;
    WriteSlot(SlotPath(c.hub, *device, *slot), *wav, *delay);
}

void DeleteLineMessage(RequestContext& c) {
    const auto device = c.stream.ReadField(30);
    const auto slot = device ? c.stream.ReadField(2) : std::nullopt;
    if (!slot || !shared::IsValidSerialText(*device) || !IsSlotText(*slot)) return;
    platform::RemoveFile(SlotPath(c.hub, *device, *slot));
}

void SaveLineMessages(RequestContext& c) {
    const auto device = c.stream.ReadField(30);
    if (!device || !shared::IsValidSerialText(*device)) return;
    for (int n = 1; n <= 8; ++n) {
        const auto delay = ReadDelay(c);
        if (!delay) return;
        const auto wav = c.stream.ReadField(shared::kAnnouncementPathWidth);
        if (!wav) return;
        const std::string path = SlotPath(c.hub, *device, std::to_string(n));
        if (wav->empty())
            platform::RemoveFile(path);
        else if (shared::IsAcceptableAnnouncementPath(*wav))
            WriteSlot(path, *wav, *delay);
    }
}

}  // namespace server
