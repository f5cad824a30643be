// Login ('a') and the login reply.

#include "platform/Registry.h"
#include "platform/TextLog.h"
#include "server/DeviceTexts.h"
#include "server/Requests.h"
#include "server/TForm1.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"

namespace server {

namespace console = shared::console;

namespace {

constexpr int kFailuresBeforeDelay = 5;

std::string Stored(const std::string& cp1251) {
    // A stored field up to its first zero byte, as stored (blanks kept).
    return shared::Cp1251ToUtf8(cp1251.substr(0, cp1251.find('\0')));
}

// A KT port code "ab" is line 2a + b - 2; every other family's channel is its line.
bool ChannelIsLine(shared::RegisterKind kind, int channel, int line) {
    if (kind == shared::RegisterKind::KT) return 2 * (channel / 10) + channel % 10 - 2 == line;
    return channel == line;
}

std::optional<console::CtiCall> CtiCallOf(const std::vector<CtiLine>& cti, const std::string& lineName) {
    const std::string name = shared::TrimCopy(lineName);
    for (auto it = cti.rbegin(); it != cti.rend(); ++it) {
        std::string text = it->line;
        if (text.size() > 2) text = shared::TrimCopy(text.substr(2));
        if (text == name) return console::CtiCall{it->partyNumber, it->number, std::to_string(it->incoming)};
    }
    return std::nullopt;
}

bool UsbLinkOf(int transferMode, char onlineMark) {
    if (transferMode == 1) return true;
    if (transferMode == 3) return onlineMark == '+';
    return false;
}

}  // namespace

console::LoginReply BuildLoginReply(TForm1& hub, const StateSnapshot& state, const shared::UserData& user) {
    console::LoginReply x;
    const auto& s = state.settings;
    const bool admin = !s.users.empty() && user.name == s.users.front().name;
    x.languageNames = hub.languages.columns;
    x.languageTexts = hub.languages.values;
    for (const auto& u : s.users)
        x.users.push_back({u.name, admin ? u.password : std::string(), u.active, u.mayListen, u.extensions,
                           u.maySetup, u.mayDelete, u.description});

    const auto active = hub.ActiveLines();
    const auto cti = hub.CtiLines();
    using shared::RegisterKind;
    for (RegisterKind kind : {RegisterKind::KS, RegisterKind::KT, RegisterKind::KM, RegisterKind::KVO}) {
        const auto records = shared::RegisterFile(hub.managerFolder, kind).ReadAll();
        if (!records) continue;
        for (const auto& rec : *records) {
            if (rec.Free()) continue;
            const std::string serial = Stored(rec.Serial());
            const char mark = rec.OnlineMark();
            const bool k1o = kind == RegisterKind::KVO && serial.size() >= 9 && serial[8] == '1';
            int lines = shared::LayoutOf(kind).lines;
            if (k1o) lines = 1;
            bool usbLink = false;
            switch (kind) {
                case RegisterKind::KS: {
                    console::KsPatternEntry e{serial, std::to_string(rec.IdlePattern1()),
                                              std::to_string(rec.IdlePattern2()), std::string(1, rec.SyncMark()),
                                              rec.NamingFlag() != '-'};
                    if (rec.IdlePattern1() == 0 && rec.IdlePattern2() == 0) e.idlePattern1 = e.idlePattern2 = "256";
                    if (rec.SyncMark() == '\0') e.syncMark.clear();
                    x.ksPatterns.push_back(std::move(e));
                    if (serial.size() >= 11 && serial[10] == 'S') {
                        console::KsDeviceEntry d;
                        d.deviceId = serial;
                        ReadKSKTParams(hub.managerFolder, serial, d.net, d.e1LineLengths);
                        x.ksDevices.push_back(std::move(d));
                    }
                    break;
                }
                case RegisterKind::KT:
                    x.ktSync.push_back({serial, true});
                    if (serial.size() >= 11 && serial[10] == 'S') {
                        console::KtDeviceEntry d;
                        d.deviceId = serial;
                        int unused = 0;
                        ReadKSKTParams(hub.managerFolder, serial, d.net, unused);
                        x.ktDevices.push_back(std::move(d));
                    }
                    break;
                case RegisterKind::KM:
                    x.kmSync.push_back({serial, rec.NamingFlag() != '-'});
                    if (serial.size() >= 10 && serial[9] == '4') {
                        console::KmDeviceEntry d;
                        ReadKMParams(hub.managerFolder, serial, d);
                        x.kmDevices.push_back(std::move(d));
                    }
                    break;
                case RegisterKind::KVO: {
                    console::KvoDeviceEntry d;
                    ReadKVOParams(hub.managerFolder, serial, d);
                    usbLink = UsbLinkOf(d.net.transferMode, mark);
                    x.kvoDevices.push_back(std::move(d));
                    break;
                }
            }
            for (int n = 1; n <= lines; ++n) {
                console::LoginLineEntry line;
                line.deviceOn = mark == '+';
                line.deviceId = serial;
                line.usbLink = usbLink;
                line.lineName = Stored(rec.LineName(n - 1));
                line.busy = std::any_of(active.begin(), active.end(), [&](const ActiveLine& a) {
                    return a.device == serial && ChannelIsLine(kind, a.channel, n);
                });
                line.cti = CtiCallOf(cti, line.lineName);
                line.lineFlag = kind == RegisterKind::KM ? rec.LineFlag(n - 1) != '+' : true;
                x.lines.push_back(std::move(line));
            }
        }
    }

    const platform::Registry registry(hub.installRoot + "registry.ini");
    auto flag = [&](const char* value) {
        const auto v = registry.ReadNumber(kServiceKey, value);
        return v && *v != 0;
    };
    auto& b = x.settings;
    b.serviceAutostart = hub.System().RefreshServiceAutostart();
    b.startWithConsole = flag("startwithconsole");
    b.tray = flag("trey");
    b.archiveRoot = s.archiveRoot;
    b.writeDatabase = s.writeDatabase;
    b.databaseFolder = s.databaseFolder;
    b.ctiAvailable = true;
    b.minDuration = s.minDuration;
    b.daysBeforeDelete = s.daysBeforeDelete;
    b.folderLimitPercent = s.folderLimitPercent;
    b.numberSource = s.numberSource;
    b.billexFolder = s.billexFolder;
    b.recordMode = s.recordMode;
    b.exceptList = s.exceptList;
    b.onlyList = s.onlyList;
    b.splitTransferred = s.splitTransferred;
    b.logging = s.logging;
    b.hiddenNumbers = s.hiddenNumbers;
    b.monoFormat = s.monoFormat.format;
    b.stereoFormat = s.stereoFormat.format;
    x.monoCodecs = hub.MonoCodecs();
    x.stereoCodecs = hub.StereoCodecs();
    const bool seesSqlPassword = admin || user.maySetup;
    x.sql = {state.sql.server, state.sql.windowsAuthorization ? 1 : 0, state.sql.user,
             seesSqlPassword ? state.sql.password : std::string()};
    return x;
}

void Login(RequestContext& c) {
    TForm1& hub = c.hub;
    hub.MonoCodecs();  // collected once, before the request is read
    const auto user = c.stream.ReadField(console::kUserWidth);
    const auto password = user ? c.stream.ReadField(console::kPasswordWidth) : std::nullopt;
    if (!password) return;
    const auto state = hub.State();
    const auto& users = state->settings.users;
    if (users.empty()) return;  // no user at all: no answer
    const shared::UserData* match = nullptr;
    for (const auto& u : users)
        if (u.name == *user && u.password == *password && u.active) {
            match = &u;
            break;
        }
    if (!match) {
        // Repeated failures from one address are answered late, which
        // slows guessing without locking the address out.
        if (hub.RecentFailedLogins(c.peer) >= kFailuresBeforeDelay)
            hub.clock.SleepFor(static_cast<std::uint32_t>(hub.Settings().failedLoginDelayMs), c.stop);
        hub.NoteFailedLogin(c.peer);
        platform::Diag("failed console login from " + c.peer + " as \"" + *user + "\"");
        c.stream.WriteField("0", 1);
        return;
    }
    const auto reply = BuildLoginReply(hub, *state, *match);
    if (!c.stream.WriteAll("1") || !c.stream.WriteAll(console::EncodeLoginReply(reply))) return;
    hub.RegisterConsole(c.peer, *user);
}

}  // namespace server
