// SaveSettings reads its whole block before it changes anything, so a
// console that stalls or closes mid-block holds no lock and changes nothing.
// The block is then applied in three parts, each decoded from its own bytes:
// a field of one part that does not convert leaves that part unapplied and
// the others apply. "sql server.ini" is written before "data", because
// PKManager rereads the SQL settings when "data" changes.
#include "server/SettingsCommand.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/TextLog.h"
#include "server/ServerSettings.h"
#include "server/SystemSettings.h"
#include "server/TForm1.h"
#include "shared/RegisterFile.h"
#include "shared/Retry.h"
#include "shared/SqlServerIni.h"

namespace server {

namespace console = shared::console;

bool IsAcceptableFolder(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (std::any_of(path.begin(), path.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; }))
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

namespace {

// `value` for `member` when it is an acceptable folder; else the old value
// stays and the refusal goes to the journal.
void SetFolder(std::string& member, const std::string& value, const char* what) {
    if (value == member) return;
    if (IsAcceptableFolder(value)) {
        member = value;
        return;
    }
    platform::Diag(std::string("settings: the ") + what + " \"" + value +
                   "\" is refused (not an absolute folder without \"..\" or control characters); kept \"" +
                   member + "\"");
}

void ApplyGeneral(const console::SettingsBlock& b, shared::UserSettings& s) {
    SetFolder(s.archiveRoot, b.archiveRoot, "archive root");
    s.writeDatabase = static_cast<std::uint8_t>(b.writeDatabase);
    // An empty database folder is allowed: the database is then not written.
    if (b.databaseFolder.empty())
        s.databaseFolder.clear();
    else
        SetFolder(s.databaseFolder, b.databaseFolder, "database folder");
    s.minDuration = static_cast<std::int32_t>(b.minDuration);
    s.daysBeforeDelete = static_cast<std::int32_t>(b.daysBeforeDelete);
    s.folderLimitPercent = static_cast<std::int32_t>(b.folderLimitPercent);
    s.numberSource = static_cast<std::int32_t>(b.numberSource);
    s.splitTransferred = static_cast<std::uint8_t>(b.splitTransferred);
    s.logging = static_cast<std::uint8_t>(b.logging);
    s.hiddenNumbers = b.hiddenNumbers;
    s.billexFolder = b.billexFolder;
    s.recordMode = static_cast<std::int32_t>(b.recordMode);
    s.exceptList = b.exceptList;
    s.onlyList = b.onlyList;
    s.monoFormat.format = b.monoFormat;  // the extra bytes stay
    s.stereoFormat.format = b.stereoFormat;
}

// Each decoder on its own bytes; true when all its fields converted.
template <class Decode>
bool DecodePart(std::string_view bytes, console::SaveSettingsRequest& q, Decode decode) {
    shared::FieldReader r(bytes);
    decode(r, q);
    return r.AtEnd();
}

void ApplyGeneralPart(TForm1& hub, const console::SaveSettingsRequest& q) {
    platform::Registry registry(hub.installRoot + "registry.ini");
    if (!registry.WriteNumber(kServiceKey, "startwithconsole", q.settings.startWithConsole ? 1 : 0) ||
        !registry.WriteNumber(kServiceKey, "trey", q.settings.tray ? 1 : 0))
        platform::Diag("settings: cannot write the launcher's values to " + registry.Path());
    long long before = 0;
    const bool saved = hub.UpdateDataFile([&](shared::UserSettings& s) {
        before = s.numberSource;
        ApplyGeneral(q.settings, s);
        return true;
    });
    if (!saved) {
        platform::Diag("settings: cannot write the users and settings file; nothing of it changed");
        return;
    }
    hub.System().NumberSourceChanged(before, q.settings.numberSource);
}

void ApplyServicePart(TForm1& hub, bool automatic) {
    auto& system = hub.System();
    if (system.ServiceAutostart() != automatic) system.SetServiceAutostart(automatic);
}

void WriteSqlServerIni(TForm1& hub, const console::SaveSettingsRequest& q) {
    shared::SqlServerSettings sql{q.sqlServer, q.windowsAuthorization != 0, q.sqlUser, q.sqlPassword};
    const std::string path = hub.managerFolder + "/" + shared::kSqlServerIniName;
    if (!platform::WriteFileAtomic(path, shared::FormatSqlServerIni(sql), shared::kSqlServerIniMode))
        platform::Diag("settings: cannot write " + path);
    hub.PublishSqlSettings(std::move(sql));
}

// The naming flag of the unit `device`: a KS unit's (family letter 'S' at
// the ninth place) in the KS register, any other in the KM register.
void WriteNamingFlag(TForm1& hub, const std::string& device, bool extensions) {
    if (device.empty()) return;
    const auto kind = device.size() >= 9 && device[8] == 'S' ? shared::RegisterKind::KS : shared::RegisterKind::KM;
    const shared::RegisterFile file(hub.managerFolder, kind);
    file.WriteCharOfUnit(device, file.Layout().namingFlag, extensions ? '+' : '-', shared::Retry::Times(5));
}

}  // namespace

void SaveSettings(RequestContext& c) {
    std::string block(console::kSaveSettingsSize, '\0');
    if (!c.stream.ReadExact(block.data(), block.size())) return;  // nothing changes
    const std::string_view bytes(block);
    console::SaveSettingsRequest q;
    const bool general = DecodePart(bytes.substr(0, console::kSaveSettingsGeneralSize), q,
                                    console::DecodeSaveSettingsGeneral);
    const bool service = DecodePart(bytes.substr(console::kSaveSettingsGeneralSize, console::kSaveSettingsServiceSize),
                                    q, console::DecodeSaveSettingsService);
    const bool sql = DecodePart(bytes.substr(console::kSaveSettingsGeneralSize + console::kSaveSettingsServiceSize), q,
                                console::DecodeSaveSettingsSql);

    std::lock_guard save(c.hub.System().saveLock);
    if (sql) WriteSqlServerIni(c.hub, q);
    if (general)
        ApplyGeneralPart(c.hub, q);
    else
        platform::Diag("settings from " + c.peer + ": a general setting does not convert; the general settings are kept");
    if (service) ApplyServicePart(c.hub, q.settings.serviceAutostart);
    if (sql) WriteNamingFlag(c.hub, q.syncDevice, q.namingFlag);
}

// ---- users ----

namespace {

constexpr std::size_t kName = 100, kPassword = 100, kExtensions = 500, kDescription = 100;

// The four flags, the extensions and the description of AddUser and EditUser.
bool ReadUserFields(RequestContext& c, shared::UserData& u) {
    bool* flags[] = {&u.active, &u.mayListen, &u.maySetup, &u.mayDelete};
    for (bool* flag : flags) {
        const auto f = c.stream.ReadField(1);
        if (!f) return false;
        *flag = *f == "1";
    }
    const auto extensions = c.stream.ReadField(kExtensions);
    const auto description = extensions ? c.stream.ReadField(kDescription) : std::nullopt;
    if (!description) return false;
    u.extensions = *extensions;
    u.description = *description;
    return true;
}

shared::UserData* FirstNamed(shared::UserSettings& s, const std::string& name) {
    auto it = std::find_if(s.users.begin(), s.users.end(), [&](const auto& u) { return u.name == name; });
    return it == s.users.end() ? nullptr : &*it;
}

}  // namespace

void ChangePassword(RequestContext& c) {
    const auto name = c.stream.ReadField(kName);
    const auto password = name ? c.stream.ReadField(kPassword) : std::nullopt;
    if (!password) return;
    c.hub.UpdateDataFile([&](shared::UserSettings& s) {
        for (auto& u : s.users)
            if (u.name == *name) u.password = *password;
        return true;
    });
}

void AddUser(RequestContext& c) {
    shared::UserData u;
    const auto name = c.stream.ReadField(kName);
    const auto password = name ? c.stream.ReadField(kPassword) : std::nullopt;
    if (!password || !ReadUserFields(c, u)) return;
    u.name = *name;
    u.password = *password;
    c.hub.UpdateDataFile([&](shared::UserSettings& s) {
        if (s.users.size() >= kMaxUsers) {
            platform::Diag("users: " + std::to_string(kMaxUsers) + " users already; \"" + u.name + "\" is not added");
            return false;
        }
        s.users.push_back(u);
        return true;
    });
}

void DeleteUser(RequestContext& c) {
    const auto name = c.stream.ReadField(kName);
    if (!name) return;
    c.hub.UpdateDataFile([&](shared::UserSettings& s) {
        auto it = std::find_if(s.users.begin(), s.users.end(), [&](const auto& u) { return u.name == *name; });
        if (it != s.users.end()) s.users.erase(it);
        return true;
    });
}

void EditUser(RequestContext& c) {
    shared::UserData edit;
    const auto oldName = c.stream.ReadField(kName);
    const auto name = oldName ? c.stream.ReadField(kName) : std::nullopt;
    if (!name || !ReadUserFields(c, edit)) return;
    c.hub.UpdateDataFile([&](shared::UserSettings& s) {
        if (auto* u = FirstNamed(s, *oldName)) {
            edit.name = *name;
            edit.password = u->password;  // an edit keeps the password
            *u = edit;
        }
        return true;
    });
}

}  // namespace server
