// Lays out a root for the browser tests of the web pages:
//
//   pkwebfixture <root> [--archive-only] [--cti]
//
// writes the users file (an administrator, an operator allowed the
// extension 999, an inactive user), a KT and a KM unit with their line
// names, one day of archived records in three formats through the codec
// layer (each with its trailer) and their rows in the index (none with
// --archive-only: the search then walks the archive; with --cti the lines'
// numbers come from CTI event files), and prints what it made as JSON on
// standard output.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/IndexDb.h"
#include "platform/acm/Stream.h"
#include "platform/acm/WaveFile.h"
#include "shared/ArchiveLayout.h"
#include "shared/RecordTail.h"
#include "shared/RecordingName.h"
#include "tests/e2e/RoadRoot.h"

namespace {

namespace acm = platform::acm;
namespace fs = std::filesystem;

// The day of every record; the searches name it explicitly.
constexpr const char* kDay = "20250314";
constexpr const char* kDate = "14.03.2025";
constexpr const char* kKsSerial = "VARNET_KS100003";

struct Record {
    std::string line;  // as the unit names it
    std::string time;  // hh:mm:ss
    acm::WaveFormat format;
    double seconds = 1;
    std::string ext, number, callerId;
};

// A tone at 8000 frames per second, 16-bit, interleaved: 440 Hz on the
// left (or only) channel, 660 Hz on the right.
std::vector<std::int16_t> Tone(std::size_t frames, unsigned channels) {
    std::vector<std::int16_t> s(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            s[i * channels + c] = static_cast<std::int16_t>(
                std::lround(12000.0 * std::sin(2 * M_PI * (c == 0 ? 440.0 : 660.0) * static_cast<double>(i) / 8000.0)));
    return s;
}

std::string Hhmmss(const std::string& time) {
    return time.substr(0, 2) + time.substr(3, 2) + time.substr(6, 2);
}

std::string Length(double seconds) {
    const int s = static_cast<int>(seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// The record file: header, audio, trailer; its path or empty.
std::string WriteRecord(const std::string& archive, const Record& r, std::string* error) {
    const auto frames = static_cast<std::size_t>(std::lround(r.seconds * 8000));
    const auto pcm = Tone(frames, r.format.channels);
    std::vector<std::uint8_t> audio;
    const auto code = acm::ConvertAll(acm::WaveFormat::Pcm(r.format.channels, 16), r.format,
                                      {reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size() * 2}, audio);
    if (code != acm::Error::kNone) {
        *error = "cannot encode the audio of " + r.line;
        return {};
    }
    auto file = acm::MakeWaveHeader(r.format, static_cast<std::uint32_t>(audio.size()));
    file.insert(file.end(), audio.begin(), audio.end());
    const std::string tail = shared::RecordTailFileForm(shared::BuildRecordTail(r.number, r.ext, r.callerId));
    file.insert(file.end(), tail.begin(), tail.end());
    const std::string folder = shared::ArchiveDayFolder(archive, kDay);
    platform::MakeFolders(folder);
    const std::string path = folder + "/" + shared::ArchiveFileName(shared::ArchiveLineName(r.line), Hhmmss(r.time));
    if (!platform::WriteFileAtomic(path, std::string(file.begin(), file.end()))) {
        *error = "cannot write " + path;
        return {};
    }
    return path;
}

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Lower-case hex of the cp1251 bytes of a device id: the cells' key part.
std::string Hex(const std::string& utf8) {
    std::string out;
    for (const unsigned char c : shared::Utf8ToCp1251(utf8)) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", c);
        out += h;
    }
    return out;
}

// A KS unit in the first record of the KS register file, its 30 lines
// named "Поток 1" .. "Поток 30".
bool RegisterKsUnit(const std::string& managerFolder, const std::string& serial) {
    const shared::RegisterFile file(managerFolder, shared::RegisterKind::KS);
    file.CreateIfMissing();
    std::vector<shared::FieldWrite> fields{shared::FieldWrite::Text(shared::RegisterCommon::kSerial, serial,
                                                                    shared::RegisterCommon::kSerialWidth)};
    for (int slot = 0; slot < file.Layout().lines; ++slot)
        fields.push_back(shared::FieldWrite::Text(file.Layout().LineName(slot),
                                                  shared::Utf8ToCp1251("Поток " + std::to_string(slot + 1)),
                                                  shared::RegisterCommon::kLineNameWidth));
    return file.Write(0, fields, shared::Retry::Times(20));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pkwebfixture <root> [--archive-only] [--cti]\n");
        return 2;
    }
    const fs::path root = argv[1];
    bool archiveOnly = false, cti = false;
    for (int i = 2; i < argc; ++i) {
        archiveOnly = archiveOnly || std::string(argv[i]) == "--archive-only";
        cti = cti || std::string(argv[i]) == "--cti";
    }
    const std::string manager = (root / "PKManager").string();
    const std::string archive = (root / "archive").string();
    for (const char* d : {"PKManager/TempData", "PKHttpServer", "PKService"}) fs::create_directories(root / d);

    e2e::RoadOptions o;
    o.archiveRoot = archive;
    o.databaseFolder = manager;
    o.convert = false;
    auto settings = e2e::RoadSettings(o);
    settings.writeDatabase = archiveOnly ? 0 : 1;
    if (cti) settings.numberSource = 3;  // the lines' numbers from CTI event files
    settings.users = {{"admin", "adminpw", "", "Администратор", true, true, true, true},
                      {"oper", "operpw", "999", "Оператор", true, false, false, false},
                      {"gone", "gonepw", "", "Уволен", false, false, false, false}};
    const auto bytes = shared::EncodeUserSettings(settings, shared::DefaultScrambleKey());
    // A hostile line name (16 characters, the field's width) on KT slot 3.
    const std::string hostile = "'><svg onload=z>";
    // Slot 2 is named as a CTI trunk ("CO12" is its party).
    const std::vector<std::string> ktNames = {"Линия 11", "12", "Линия 21", hostile};
    if (!platform::WriteFileAtomic(manager + "/" + shared::kUserSettingsFileName,
                                   std::string(bytes.begin(), bytes.end()), shared::kUserSettingsFileMode) ||
        !e2e::RegisterKtUnit(manager, e2e::kKtSerial, ktNames) || !e2e::RegisterKmUnit(manager) ||
        !RegisterKsUnit(manager, kKsSerial)) {
        std::fprintf(stderr, "pkwebfixture: cannot write the users or register files in %s\n", manager.c_str());
        return 1;
    }

    std::vector<Record> records = {
        {"Линия 11", "10:00:00", acm::WaveFormat::ALaw(2), 12.7, "101", "5551001", "4951001"},
        {e2e::KmLineName(1), "10:10:00", acm::WaveFormat::Pcm(1, 8), 5.3, "999", "5551002", ""},
        {"Линия 12", "10:20:00", acm::WaveFormat::Gsm610(), 7.1, "999", "5551003", ""},
        {"Линия 21", "10:30:00", acm::WaveFormat::ALaw(2), 1.5, "999", "<script>window.pwned=1</script>",
         "' onmouseover='x"},
        {"Отдел: продажи", "10:40:00", acm::WaveFormat::ALaw(2), 2.0, "999", "5551005", ""},
    };
    // 120 more, a minute apart, for the paging.
    for (int i = 0; i < 120; ++i) {
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d:00", 12 + i / 60, i % 60);
        records.push_back({"Линия 22", time, acm::WaveFormat::ALaw(2), 1.0, "101", "777" + std::to_string(1000 + i), ""});
    }

    std::vector<platform::CallRow> rows;
    std::string out = "{\"day\":" + Json(kDay) + ",\"date\":" + Json(kDate) + ",\"archiveOnly\":" +
                      (archiveOnly ? "true" : "false") + ",\"hostileLine\":" + Json(hostile) +
                      ",\"ktKey\":" + Json("d" + Hex(e2e::kKtSerial) + "p") + ",\"kmKey\":" +
                      Json("d" + Hex(e2e::kKmSerial) + "p") + ",\"ksKey\":" + Json("d" + Hex(kKsSerial) + "p") +
                      ",\"ktSerial\":" +
                      Json(e2e::kKtSerial) + ",\"activeName\":" +
                      Json(shared::RecordingFileName{'3', platform::RealClock().Now(), e2e::kKtSerial, "11"}.Make()) +
                      ",\"activeName12\":" +
                      Json(shared::RecordingFileName{'3', platform::RealClock().Now(), e2e::kKtSerial, "12"}.Make()) +
                      ",\"records\":[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        std::string error;
        const std::string path = WriteRecord(archive, r, &error);
        if (path.empty()) {
            std::fprintf(stderr, "pkwebfixture: %s\n", error.c_str());
            return 1;
        }
        platform::CallRow row;
        row.co = r.line;
        row.date = kDay;
        row.time = r.time;
        row.length = Length(r.seconds);
        row.ext = r.ext;
        row.number = r.number;
        row.callerId = r.callerId;
        rows.push_back(row);
        out += std::string(i ? "," : "") + "{\"line\":" + Json(r.line) + ",\"time\":" + Json(r.time) +
               ",\"file\":" + Json(fs::path(path).filename().string()) + ",\"path\":" + Json(path) +
               ",\"seconds\":" + std::to_string(r.seconds) + ",\"channels\":" + std::to_string(r.format.channels) +
               ",\"tag\":" + std::to_string(r.format.tag) + ",\"ext\":" + Json(r.ext) + ",\"number\":" +
               Json(r.number) + ",\"callerId\":" + Json(r.callerId) + ",\"length\":" + Json(row.length) + "}";
    }
    out += "]}";
    if (!archiveOnly) {
        std::string error;
        auto db = platform::IndexDb::Open(manager, &error);
        if (!db || !db->InsertAll(rows, &error)) {
            std::fprintf(stderr, "pkwebfixture: the index: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("%s\n", out.c_str());
    return 0;
}
