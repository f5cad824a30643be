#include "shared/ConsoleProtocol.h"

namespace shared::console {

namespace {

constexpr RequestInfo kRequests[] = {
#define PHONARK_X(letter, name, admission, fields, reply) {letter, #name, Admission::admission, fields, reply},
    PHONARK_CONSOLE_REQUESTS(PHONARK_X)
#undef PHONARK_X
};

constexpr PushInfo kPushes[] = {
#define PHONARK_X(letter, name, fields, ack) {letter, #name, fields, Ack::ack},
    PHONARK_CONSOLE_PUSHES(PHONARK_X)
#undef PHONARK_X
};

constexpr std::size_t kNet = 30;

void WriteNetHead(FieldWriter& w, const std::string& deviceId, const NetworkTexts& n) {
    w.Text(deviceId, kNet);
    w.Text(n.deviceIp, kNet);
    w.Text(n.receiverMac, kNet);
    w.Text(n.receiverIp, kNet);
}
void ReadNetHead(FieldReader& r, std::string& deviceId, NetworkTexts& n) {
    deviceId = r.Text(kNet);
    n.deviceIp = r.Text(kNet);
    n.receiverMac = r.Text(kNet);
    n.receiverIp = r.Text(kNet);
}
// Lists B to D: the ports, then the transfer mode.
void WriteNetPortsMode(FieldWriter& w, const NetworkTexts& n) {
    w.Text(n.srcPort, kNet);
    w.Text(n.dstPort, kNet);
    w.Number(n.transferMode, 2);
}
void ReadNetPortsMode(FieldReader& r, NetworkTexts& n) {
    n.srcPort = r.Text(kNet);
    n.dstPort = r.Text(kNet);
    n.transferMode = static_cast<int>(r.Bounded(2, -9, 99));
}


void WriteCodecList(FieldWriter& w, const std::vector<CodecEntry>& list) {
    for (const auto& c : list) {
        w.Text("yes", 3);
        WriteWireFormat(w, c.format);
        w.Text(c.name, 100);
    }
    w.Text("no", 3);
}
std::vector<CodecEntry> ReadCodecList(FieldReader& r) {
    std::vector<CodecEntry> list;
    while (r.Ok()) {
        const std::string mark = r.Text(3);
        if (mark == "no") break;
        if (mark != "yes" || static_cast<long long>(list.size()) >= Limits::kCodecs) {
            r.Fail();
            break;
        }
        CodecEntry c;
        c.format = ReadWireFormat(r);
        c.name = r.Text(100);
        list.push_back(std::move(c));
    }
    return list;
}

}  // namespace

std::span<const RequestInfo> Requests() { return kRequests; }
std::span<const PushInfo> Pushes() { return kPushes; }

const RequestInfo* FindRequest(char letter) {
    for (const auto& r : kRequests)
        if (r.letter == letter) return &r;
    return nullptr;
}
const PushInfo* FindPush(char letter) {
    for (const auto& p : kPushes)
        if (p.letter == letter) return &p;
    return nullptr;
}

std::string LetterField(char letter) { return TextToField(std::string(1, letter), kLetterWidth); }

std::string EncodeLoginRequest(const LoginRequest& request) {
    FieldWriter w;
    w.Raw(LetterField('a'));
    w.Text(request.user, kUserWidth);
    w.Text(request.password, kPasswordWidth);
    return w.Take();
}

std::optional<LoginRequest> DecodeLoginRequest(std::string_view afterLetter) {
    FieldReader r(afterLetter);
    LoginRequest q;
    q.user = r.Text(kUserWidth);
    q.password = r.Text(kPasswordWidth);
    if (!r.Ok()) return std::nullopt;
    return q;
}

void WriteWireFormat(FieldWriter& w, const WavFormat& f) {
    w.Number(f.tag, 10);
    w.Number(f.avgBytesPerSec, 10);
    w.Number(f.channels, 10);
    w.Number(f.bitsPerSample, 10);
    w.Number(f.blockAlign, 10);
    w.Number(f.samplesPerSec, 10);
}

WavFormat ReadWireFormat(FieldReader& r) {
    WavFormat f;
    f.tag = static_cast<std::uint16_t>(r.Bounded(10, 0, 0xFFFF));
    f.avgBytesPerSec = static_cast<std::uint32_t>(r.Bounded(10, 0, 0xFFFFFFFFLL));
    f.channels = static_cast<std::uint16_t>(r.Bounded(10, 0, 0xFFFF));
    f.bitsPerSample = static_cast<std::uint16_t>(r.Bounded(10, 0, 0xFFFF));
    f.blockAlign = static_cast<std::uint16_t>(r.Bounded(10, 0, 0xFFFF));
    f.samplesPerSec = static_cast<std::uint32_t>(r.Bounded(10, 0, 0xFFFFFFFFLL));
    return f;
}

void EncodeSettingsLoginOrder(FieldWriter& w, const SettingsBlock& s) {
    w.Flag(s.serviceAutostart);
    w.Flag(s.startWithConsole);
    w.Flag(s.tray);
    w.Text(s.archiveRoot, 500);
    w.Number(s.writeDatabase, 1);
    w.Text(s.databaseFolder, 500);
    w.Flag(s.ctiAvailable);
    w.Number(s.minDuration, 10);
    w.Number(s.daysBeforeDelete, 10);
    w.Number(s.folderLimitPercent, 10);
    w.Number(s.numberSource, 10);
    w.Text(s.billexFolder, 500);
    w.Number(s.recordMode, 10);
    w.Text(s.exceptList, 500);
    w.Text(s.onlyList, 500);
    w.Number(s.splitTransferred, 10);
    w.Number(s.logging, 1);
    w.Text(s.hiddenNumbers, 500);
    WriteWireFormat(w, s.monoFormat);
    WriteWireFormat(w, s.stereoFormat);
}

SettingsBlock DecodeSettingsLoginOrder(FieldReader& r) {
    SettingsBlock s;
    s.serviceAutostart = r.Flag();
    s.startWithConsole = r.Flag();
    s.tray = r.Flag();
    s.archiveRoot = r.Text(500);
    s.writeDatabase = static_cast<int>(r.Number(1));
    s.databaseFolder = r.Text(500);
    s.ctiAvailable = r.Flag();
    s.minDuration = r.Number(10);
    s.daysBeforeDelete = r.Number(10);
    s.folderLimitPercent = r.Number(10);
    s.numberSource = r.Number(10);
    s.billexFolder = r.Text(500);
    s.recordMode = r.Number(10);
    s.exceptList = r.Text(500);
    s.onlyList = r.Text(500);
    s.splitTransferred = r.Number(10);
    s.logging = r.Number(1);
    s.hiddenNumbers = r.Text(500);
    s.monoFormat = ReadWireFormat(r);
    s.stereoFormat = ReadWireFormat(r);
    return s;
}

void EncodeSaveSettings(FieldWriter& w, const SaveSettingsRequest& q) {
    const SettingsBlock& s = q.settings;
    w.Flag(s.startWithConsole);
    w.Flag(s.tray);
    w.Text(s.archiveRoot, 500);
    w.Number(s.writeDatabase, 1);
    w.Text(s.databaseFolder, 500);
    w.Number(s.minDuration, 10);
    w.Number(s.daysBeforeDelete, 10);
    w.Number(s.folderLimitPercent, 10);
    w.Number(s.numberSource, 1);
    w.Number(s.splitTransferred, 1);
    w.Number(s.logging, 1);
    w.Text(s.hiddenNumbers, 500);
    w.Text(s.billexFolder, 500);
    w.Number(s.recordMode, 1);
    w.Text(s.exceptList, 500);
    w.Text(s.onlyList, 500);
    WriteWireFormat(w, s.monoFormat);
    WriteWireFormat(w, s.stereoFormat);
    w.Flag(s.serviceAutostart);
    w.Text(q.syncDevice, 30);
    w.Flag(q.namingFlag);
    w.Text(q.sqlServer, 50);
    w.Number(q.windowsAuthorization, 1);
    w.Text(q.sqlUser, 50);
    w.Text(q.sqlPassword, 50);
}

void DecodeSaveSettingsGeneral(FieldReader& r, SaveSettingsRequest& q) {
    SettingsBlock& s = q.settings;
    s.startWithConsole = r.Flag();
    s.tray = r.Flag();
    s.archiveRoot = r.Text(500);
    s.writeDatabase = static_cast<int>(r.Number(1));
    s.databaseFolder = r.Text(500);
    s.minDuration = r.Number(10);
    s.daysBeforeDelete = r.Number(10);
    s.folderLimitPercent = r.Number(10);
    s.numberSource = r.Number(1);
    s.splitTransferred = r.Number(1);
    s.logging = r.Number(1);
    s.hiddenNumbers = r.Text(500);
    s.billexFolder = r.Text(500);
    s.recordMode = r.Number(1);
    s.exceptList = r.Text(500);
    s.onlyList = r.Text(500);
    s.monoFormat = ReadWireFormat(r);
    s.stereoFormat = ReadWireFormat(r);
}

void DecodeSaveSettingsService(FieldReader& r, SaveSettingsRequest& q) { q.settings.serviceAutostart = r.Flag(); }

void DecodeSaveSettingsSql(FieldReader& r, SaveSettingsRequest& q) {
    q.syncDevice = r.Text(30);
    q.namingFlag = r.Flag();
    q.sqlServer = r.Text(50);
    q.windowsAuthorization = r.Number(1);
    q.sqlUser = r.Text(50);
    q.sqlPassword = r.Text(50);
}

SaveSettingsRequest DecodeSaveSettings(FieldReader& r) {
    SaveSettingsRequest q;
    DecodeSaveSettingsGeneral(r, q);
    DecodeSaveSettingsService(r, q);
    DecodeSaveSettingsSql(r, q);
    return q;
}

void EncodeKvoDevice(FieldWriter& w, const KvoDeviceEntry& e) {
    WriteNetHead(w, e.deviceId, e.net);
    w.Number(e.net.transferMode, 2);
    w.Text(e.net.srcPort, kNet);
    w.Text(e.net.dstPort, kNet);
    w.Text(e.maxLength, kNet);
    for (const auto& p : e.ports) w.Text(p, kNet);
}

KvoDeviceEntry DecodeKvoDevice(FieldReader& r) {
    KvoDeviceEntry e;
    ReadNetHead(r, e.deviceId, e.net);
    e.net.transferMode = static_cast<int>(r.Bounded(2, -9, 99));
    e.net.srcPort = r.Text(kNet);
    e.net.dstPort = r.Text(kNet);
    e.maxLength = r.Text(kNet);
    for (auto& p : e.ports) p = r.Text(kNet);
    return e;
}

void EncodeLanguages(FieldWriter& w, std::span<const std::string> names, std::span<const std::string> texts) {
    w.Number(static_cast<long long>(names.size()), 10);
    for (const auto& n : names) w.Text(n, 30);
    w.Number(static_cast<long long>(texts.size()), 10);
    for (const auto& t : texts) w.Text(t, 90);
}

void EncodeLoginUser(FieldWriter& w, const LoginUserEntry& u) {
    w.Text(u.name, kUserWidth);
    w.Text(u.password, kPasswordWidth);
    w.Flag(u.active);
    w.Flag(u.mayListen);
    w.Text(u.extensions, 500);
    w.Flag(u.maySetup);
    w.Flag(u.mayDelete);
    w.Text(u.description, 500);
}

void EncodeLoginLine(FieldWriter& w, const LoginLineEntry& l) {
    w.Flag(l.deviceOn);
    w.Text(l.deviceId, 30);
    w.Flag(l.usbLink);
    w.Text(l.lineName, 30);
    w.Flag(l.busy);
    w.Flag(l.cti.has_value());
    if (l.cti) {
        w.Text(l.cti->partyNumber, 40);
        w.Text(l.cti->number, 40);
        w.Text(l.cti->incoming, 2);
    }
    w.Flag(l.lineFlag);
}

void EncodeLoginTail(FieldWriter& w, const LoginReply& reply) {
    EncodeSettingsLoginOrder(w, reply.settings);
    WriteCodecList(w, reply.monoCodecs);
    WriteCodecList(w, reply.stereoCodecs);
    w.Number(static_cast<long long>(reply.kvoDevices.size()), 10);
    for (const auto& e : reply.kvoDevices) EncodeKvoDevice(w, e);
    w.Number(static_cast<long long>(reply.kmDevices.size()), 10);
    for (const auto& e : reply.kmDevices) {
        WriteNetHead(w, e.deviceId, e.net);
        WriteNetPortsMode(w, e.net);
        for (const auto& p : e.announcementPaths) w.Text(p, 500);
        for (int d : e.delays) w.Number(d, 2);
    }
    w.Number(static_cast<long long>(reply.ksDevices.size()), 10);
    for (const auto& e : reply.ksDevices) {
        WriteNetHead(w, e.deviceId, e.net);
        WriteNetPortsMode(w, e.net);
        w.Number(e.e1LineLengths, 2);
    }
    w.Number(static_cast<long long>(reply.ktDevices.size()), 10);
    for (const auto& e : reply.ktDevices) {
        WriteNetHead(w, e.deviceId, e.net);
        WriteNetPortsMode(w, e.net);
    }
    w.Number(static_cast<long long>(reply.ksPatterns.size()), 10);
    for (const auto& e : reply.ksPatterns) {
        w.Text(e.deviceId, 30);
        w.Text(e.idlePattern1, 3);
        w.Text(e.idlePattern2, 3);
        w.Text(e.syncMark, 1);
        w.Flag(e.namingFlag);
    }
    for (const auto* list : {&reply.kmSync, &reply.ktSync}) {
        w.Number(static_cast<long long>(list->size()), 10);
        for (const auto& e : *list) {
            w.Text(e.deviceId, 30);
            w.Flag(e.namingFlag);
        }
    }
    w.Text(reply.sql.server, 50);
    w.Number(reply.sql.windowsAuthorization, 1);
    w.Text(reply.sql.user, 50);
    w.Text(reply.sql.password, 50);
}

std::string EncodeLoginReply(const LoginReply& reply) {
    FieldWriter w;
    EncodeLanguages(w, reply.languageNames, reply.languageTexts);
    w.Number(static_cast<long long>(reply.users.size()), 10);
    for (const auto& u : reply.users) EncodeLoginUser(w, u);
    w.Number(static_cast<long long>(reply.lines.size()), 10);
    for (const auto& l : reply.lines) EncodeLoginLine(w, l);
    EncodeLoginTail(w, reply);
    return w.Take();
}

std::optional<LoginReply> DecodeLoginReply(std::string_view bytes) {
    FieldReader r(bytes);
    LoginReply x;
    x.languageNames = ReadCounted<std::string>(r, Limits::kLanguages, [](FieldReader& f) { return f.Text(30); });
    x.languageTexts = ReadCounted<std::string>(r, Limits::kLanguageTexts, [](FieldReader& f) { return f.Text(90); });
    x.users = ReadCounted<LoginUserEntry>(r, Limits::kUsers, [](FieldReader& f) {
        LoginUserEntry u;
        u.name = f.Text(kUserWidth);
        u.password = f.Text(kPasswordWidth);
        u.active = f.Flag();
        u.mayListen = f.Flag();
        u.extensions = f.Text(500);
        u.maySetup = f.Flag();
        u.mayDelete = f.Flag();
        u.description = f.Text(500);
        return u;
    });
    x.lines = ReadCounted<LoginLineEntry>(r, Limits::kLines, [](FieldReader& f) {
        LoginLineEntry l;
        l.deviceOn = f.Flag();
        l.deviceId = f.Text(30);
        l.usbLink = f.Flag();
        l.lineName = f.Text(30);
        l.busy = f.Flag();
        if (f.Flag()) {
            CtiCall c;
            c.partyNumber = f.Text(40);
            c.number = f.Text(40);
            c.incoming = f.Text(2);
            l.cti = std::move(c);
        }
        l.lineFlag = f.Flag();
        return l;
    });
    x.settings = DecodeSettingsLoginOrder(r);
    x.monoCodecs = ReadCodecList(r);
    x.stereoCodecs = ReadCodecList(r);
    x.kvoDevices = ReadCounted<KvoDeviceEntry>(r, Limits::kDevices, DecodeKvoDevice);
    x.kmDevices = ReadCounted<KmDeviceEntry>(r, Limits::kDevices, [](FieldReader& f) {
        KmDeviceEntry e;
        ReadNetHead(f, e.deviceId, e.net);
        ReadNetPortsMode(f, e.net);
        for (auto& p : e.announcementPaths) p = f.Text(500);
        for (auto& d : e.delays) d = static_cast<int>(f.Bounded(2, -9, 99));
        return e;
    });
    x.ksDevices = ReadCounted<KsDeviceEntry>(r, Limits::kDevices, [](FieldReader& f) {
        KsDeviceEntry e;
        ReadNetHead(f, e.deviceId, e.net);
        ReadNetPortsMode(f, e.net);
        e.e1LineLengths = static_cast<int>(f.Bounded(2, -9, 99));
        return e;
    });
    x.ktDevices = ReadCounted<KtDeviceEntry>(r, Limits::kDevices, [](FieldReader& f) {
        KtDeviceEntry e;
        ReadNetHead(f, e.deviceId, e.net);
        ReadNetPortsMode(f, e.net);
        return e;
    });
    x.ksPatterns = ReadCounted<KsPatternEntry>(r, Limits::kDevices, [](FieldReader& f) {
        KsPatternEntry e;
        e.deviceId = f.Text(30);
        e.idlePattern1 = f.Text(3);
        e.idlePattern2 = f.Text(3);
        e.syncMark = f.Text(1);
        e.namingFlag = f.Flag();
        return e;
    });
    for (auto* list : {&x.kmSync, &x.ktSync})
        *list = ReadCounted<SyncEntry>(r, Limits::kDevices, [](FieldReader& f) {
            SyncEntry e;
            e.deviceId = f.Text(30);
            e.namingFlag = f.Flag();
            return e;
        });
    x.sql.server = r.Text(50);
    x.sql.windowsAuthorization = r.Number(1);
    x.sql.user = r.Text(50);
    x.sql.password = r.Text(50);
    if (!r.AtEnd()) return std::nullopt;
    return x;
}

LoginAnswer DecodeLoginAnswer(std::string_view bytes) {
    LoginAnswer a;
    if (bytes.empty()) return a;
    if (bytes == "0") {
        a.outcome = LoginOutcome::Refused;
        return a;
    }
    if (bytes[0] != '1') {
        a.outcome = LoginOutcome::Malformed;
        return a;
    }
    auto reply = DecodeLoginReply(bytes.substr(1));
    if (!reply) {
        a.outcome = LoginOutcome::Malformed;
        return a;
    }
    a.outcome = LoginOutcome::Accepted;
    a.reply = std::move(*reply);
    return a;
}

}  // namespace shared::console
