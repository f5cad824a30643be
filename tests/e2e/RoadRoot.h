// An install root ready for the road of a call: the users and settings file
// with an archive folder and the index database, and a KT unit registered
// with a name for each of its lines, the way the console server leaves
// them. Used by the end-to-end tests and by the demo (pkdemoroot).
#pragma once

#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Net.h"
#include "platform/acm/WaveFormat.h"
#include "shared/RegisterFile.h"
#include "shared/ScrambleText.h"
#include "shared/Text.h"
#include "shared/UserSettingsFile.h"

namespace e2e {

inline const std::string kKtSerial = "VARNET_KT100005";

// A TCP port free on loopback now (0 when none could be had).
inline std::uint16_t FreePort() {
    platform::net::TcpListener l;
    return l.Listen("127.0.0.1", 0) ? l.Port() : 0;
}

// Channel codes of a KT unit in slot order, and the names the lines get.
inline const int kKtCodes[] = {11, 12, 21, 22, 31, 32, 41, 42};
inline std::string KtLineName(int code) {
    return "Линия " + std::to_string(code);
}

struct RoadOptions {
    std::string archiveRoot;     // records go to <archiveRoot>/VoiceData
    std::string databaseFolder;  // Records.db
    int minDuration = 1;         // seconds
    bool convert = true;         // archive format IMA ADPCM stereo, else A-law as recorded
    bool withAdmin = true;       // the user admin/admin; without it the file holds no user
};

inline shared::UserSettings RoadSettings(const RoadOptions& o) {
    shared::UserSettings s;
    if (o.withAdmin) s.users = {{"admin", "admin", "", "Администратор", true, true, true, true}};
    s.archiveRoot = o.archiveRoot;
    s.minDuration = o.minDuration;
    s.numberSource = 0;
    s.recordMode = 0;  // every call
    s.monoFormat = {shared::WavFormat::Pcm8Mono(), {}};
    const auto stereo =
        o.convert ? platform::acm::WaveFormat::ImaAdpcm(2) : platform::acm::WaveFormat::ALaw(2);
    s.stereoFormat = *shared::WaveFormatBlock::FromBytes(stereo.Serialize());
    s.daysBeforeDelete = 0;
    s.folderLimitPercent = 100;
    s.writeDatabase = 1;
    s.databaseFolder = o.databaseFolder;
    return s;
}

// Writes "data" whole into the manager folder (as the console server does).
inline bool WriteRoadSettings(const std::string& managerFolder, const RoadOptions& o) {
    const auto bytes = shared::EncodeUserSettings(RoadSettings(o), shared::DefaultScrambleKey());
    return platform::WriteFileAtomic(managerFolder + "/" + shared::kUserSettingsFileName,
                                     std::string(bytes.begin(), bytes.end()), shared::kUserSettingsFileMode);
}

// Puts `serial` into the first record of the register file of `kind` with
// `names` for its first lines (the file is created when it is missing).
inline bool RegisterUnitLines(const std::string& managerFolder, shared::RegisterKind kind, const std::string& serial,
                              const std::vector<std::string>& names) {
    const shared::RegisterFile file(managerFolder, kind);
    file.CreateIfMissing();
    std::vector<shared::FieldWrite> fields{shared::FieldWrite::Text(shared::RegisterCommon::kSerial, serial,
                                                                    shared::RegisterCommon::kSerialWidth),
                                           shared::FieldWrite::Char(file.Layout().namingFlag, '-')};
    for (std::size_t slot = 0; slot < names.size(); ++slot)
        fields.push_back(shared::FieldWrite::Text(file.Layout().LineName(static_cast<int>(slot)),
                                                  shared::Utf8ToCp1251(names[slot]),
                                                  shared::RegisterCommon::kLineNameWidth));
    return file.Write(0, fields, shared::Retry::Times(20));
}

// Puts the KT unit into the first record of the KT register file with its
// line names (the file is created when it is missing); `names` gives other
// names to the first lines.
inline bool RegisterKtUnit(const std::string& managerFolder, const std::string& serial = kKtSerial,
                           const std::vector<std::string>& names = {}) {
    std::vector<std::string> lines;
    for (std::size_t slot = 0; slot < 8; ++slot)
        lines.push_back(slot < names.size() ? names[slot] : KtLineName(kKtCodes[slot]));
    return RegisterUnitLines(managerFolder, shared::RegisterKind::KT, serial, lines);
}

inline const std::string kKmSerial = "VARNET_KM100001";
inline std::string KmLineName(int line) {
    return "Аналог " + std::to_string(line);
}

// Puts the KM unit into the first record of the KM register file with a name
// for each of its four lines.
inline bool RegisterKmUnit(const std::string& managerFolder, const std::string& serial = kKmSerial) {
    return RegisterUnitLines(managerFolder, shared::RegisterKind::KM, serial,
                             {KmLineName(1), KmLineName(2), KmLineName(3), KmLineName(4)});
}

}  // namespace e2e
