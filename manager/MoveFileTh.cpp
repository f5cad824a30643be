#include "manager/MoveFileTh.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "manager/RecordFilter.h"
#include "manager/TForm1.h"
#include "platform/Files.h"
#include "platform/acm/WaveFormat.h"
#include "shared/ArchiveLayout.h"
#include "shared/RecordTail.h"
#include "shared/SegmentFile.h"

namespace manager {
namespace {

namespace acm = platform::acm;

// A recording that is not kept is deleted, tried this often 10 ms apart.
constexpr int kDeleteTries = 500;
constexpr std::uint32_t kDeleteDelayMs = 10;

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ",";
        out += item;
    }
    return out;
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// Characters 13 to 20 of a recording or segment name: its start time "hh mm ss".
std::string NameTime(const std::string& name) {
    return name.size() >= 20 ? name.substr(12, 8) : std::string();
}

// The archive format a recording is converted into; nullopt when it is filed
// as recorded (the format is the recording's own, or there is none).
std::optional<acm::WaveFormat> TargetFormat(const std::optional<shared::WaveFormatBlock>& block, bool isKM) {
    if (!block) return std::nullopt;
    auto format = acm::WaveFormat::Parse(block->Bytes());
    if (!format) return std::nullopt;
    const bool asRecorded = isKM ? format->tag == acm::tag::kPcm : format->tag == acm::tag::kALaw;
    if (asRecorded) return std::nullopt;
    return format;
}

}  // namespace

MoveFileTh::MoveFileTh(TForm1& hub, FinishedRecording recording)
    : lineName(std::move(recording.lineName)),
      fileName(std::move(recording.fileName)),
      isKM(recording.isKM),
      hub_(hub) {}

FilingContext MoveFileTh::Context() const {
    FilingContext ctx;
    ctx.archiveRoot = s_.archiveRoot;
    ctx.tempDataFolder = hub_.tempDataFolder;
    ctx.lockFolder = hub_.locksFolder;
    ctx.clock = &hub_.clock;
    ctx.log = [this](std::string_view line) { hub_.AppendManagerLog(line); };
    ctx.stop = stop_;
    return ctx;
}

void MoveFileTh::Execute(std::stop_token stop) {
    stop_ = stop;
    s_ = hub_.SnapshotSettings();
    windowsAuthorization = s_.windowsAuthorization;
    sqlServer = s_.sqlServer;
    sqlUser = s_.sqlUser;
    sqlPassword = s_.sqlPassword;

    if (fileName.size() < kShortestRecordingName) return;
    const auto parts = PartsOfRecording(fileName);
    if (!parts) return;
    parts_ = *parts;

    // Without its archive folder (not set, not mounted, not reachable) a
    // recording is kept until the folder is there again.
    if (s_.archiveRoot.empty() || !IsFolder(s_.archiveRoot)) {
        LeaveForLater(s_.archiveRoot.empty() ? "папка архива не задана"
                                             : "папка архива " + s_.archiveRoot + " недоступна");
        return;
    }
    path_ = hub_.tempDataFolder + "/" + fileName;
    std::error_code ec;
    // Gone, or no recording: a folder, or a link, which is never followed
    // (the trailer would go into the file it names).
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path_, ec))) return;
    const auto size = platform::FileSize(path_);
    if (!size) return;
    byteRate_ = shared::RecordingByteRate(isKM);
    // A piece cut from a recording and left in TempData by an earlier try
    // (a failed move, a stop or a crash): its call's numbers are gone, so it
    // is filed as it is, never deleted by the rules or for its length.
    if (fileName[0] == shared::kSegmentState) {
        if (*size >= kRecordingHeaderBytes) FileWhole(*size);
        return;
    }
    if (parts_.IsIp()) ReadIpFormat();
    // Under a second of audio at the lowest usual rate; G.729 is far denser
    // and has only its length test.
    if (*size < kSmallestRecording && !g729_) {
        DeleteRecording(fileName);
        return;
    }
    const auto day = shared::ArchiveDayOfRecording(fileName);
    if (!day) {
        hub_.LogLine("Запись " + fileName + " не подшита: в имени нет даты");
        return;
    }
    platform::MakeFolders(shared::ArchiveDayFolder(s_.archiveRoot, *day));

    const std::uint64_t minSeconds = static_cast<std::uint64_t>(std::max<std::int32_t>(s_.minDuration, 1));
    // Before the length test: a VoIP recording deleted for its length still
    // takes its note out of the table.
    if (parts_.IsIp()) LookUpIpNumber(hub_, parts_.startText, parts_.serial, parts_.channel, numbers_);
    bool keep = *size > minSeconds * byteRate_ + kRecordingHeaderBytes;
    if (keep) {
        if (!LearnNumbers(*size)) return;  // stopped
        const NumberPath path = NumberPathOf(parts_.IsIp(), s_.numberSource);
        // Pieces of a split recording are filtered one by one.
        if (!segments_) keep = KeepsRecording(path, s_, numbers_.extensions);
    }
    if (!keep) {
        DeleteRecording(fileName);
        return;
    }
    if (segments_)
        FileSegments(*segments_);
    else
        FileWhole(*size);
}

bool MoveFileTh::ReadIpFormat() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;  // counts as A-law
    std::uint8_t tag[2] = {}, avg[4] = {};
    const bool ok = ::pread(fd, tag, 2, 20) == 2 && ::pread(fd, avg, 4, 28) == 4;
    ::close(fd);
    if (!ok) return false;
    const unsigned formatTag = tag[0] | tag[1] << 8;
    const std::uint32_t bytesPerSecond =
        avg[0] | avg[1] << 8 | avg[2] << 16 | static_cast<std::uint32_t>(avg[3]) << 24;
    muLaw_ = formatTag == acm::tag::kMuLaw;
    g729_ = formatTag == acm::tag::kG729;
    // G.729 holds far fewer bytes a second than G.711: its lengths and
    // durations come from the header's own rate.
    if (g729_ && bytesPerSecond > 0) byteRate_ = bytesPerSecond;
    return true;
}

bool MoveFileTh::LearnNumbers(std::uint64_t size) {
    switch (NumberPathOf(parts_.IsIp(), s_.numberSource)) {
        case NumberPath::IpNotes:
            return true;  // looked up before the length test
        case NumberPath::CallInfo: {
            const bool byExt = parts_.IsKT() || IsSyncByExt(hub_, parts_.serial, stop_);
            if (!CorrelateCallInfo(hub_, lineName, byExt, s_.logging != 0, numbers_, stop_)) return false;
            if (s_.splitTransferred && s_.numberSource == kNumbersFromCti && numbers_.extensions.size() > 1)
                segments_ = WriteSegmentFiles(
                    hub_.tempDataFolder, fileName, numbers_.times,
                    [this](std::string_view text) { hub_.LogLine(text); },
                    [this](const std::string& piece) {
                        if (!hub_.ClaimInHand(piece)) return false;
                        claimed_.push_back(piece);
                        return true;
                    });
            return true;
        }
        case NumberPath::LineNote:
            if (parts_.IsKM() && isKM && size > 16000)
                LookUpKmNumber(hub_, parts_.serial, parts_.ChannelNumber(), numbers_);
            return true;
    }
    return true;
}

std::optional<MoveFileTh::Filed> MoveFileTh::FileOne(const std::string& name, const std::string& tail) {
    const FilingContext ctx = Context();
    const auto target = g729_ ? std::nullopt : TargetFormat(isKM ? s_.monoFormat : s_.stereoFormat, isKM);
    Filed filed;
    filed.record = target ? ConvertRecording(ctx, muLaw_, isKM, *target, name, lineName, tail)
                          : MoveWithoutConversion(ctx, name, lineName, tail);
    if (!filed.record.Filed()) return std::nullopt;
    // A record moved to a later second (its name was taken) is announced
    // and indexed under the start it is filed under.
    if (filed.record.start && filed.record.shiftSeconds != 0) {
        filed.startText = shared::FormatNameStamp(*filed.record.start);
        filed.timeText = shared::FormatTime(*filed.record.start);
    } else {
        filed.startText = name.substr(1, 19);
        filed.timeText = NameTime(name);
    }
    return filed;
}

void MoveFileTh::Announce(const Filed& filed, std::uint64_t noticeSize, const std::string& tail) {
    PlayNoticeRecord notice;
    notice.serial = parts_.serial;
    notice.channel = parts_.channel;
    notice.lineName = lineName;
    notice.startText = filed.startText;
    notice.fileSize = noticeSize;
    notice.tail = tail;
    WritePlayNotice(
        hub_.tempDataFolder, hub_.locksFolder, hub_.clock, hub_.playNotices, notice,
        [this](std::string_view text) { hub_.LogLine(text); }, stop_);
}

platform::CallRowInput MoveFileTh::Row(const std::string& day, const std::string& time,
                                       std::uint64_t audioBytes, const std::string& ext,
                                       std::int64_t iext) const {
    platform::CallRowInput row;
    row.lineName = lineName;
    row.day = day;
    row.startTime = time;
    row.duration = shared::FormatDuration(static_cast<std::int64_t>(audioBytes / byteRate_));
    row.ext = ext;
    row.iext = iext;
    row.number = numbers_.number;
    row.callerId = numbers_.callerId;
    return row;
}

void MoveFileTh::WriteRows(const std::vector<platform::CallRowInput>& rows) {
    platform::SqlServerLinkSettings sql;
    sql.server = sqlServer;
    sql.windowsAuthorization = windowsAuthorization;
    sql.user = sqlUser;
    sql.password = sqlPassword;
    for (const auto& row : rows)
        platform::InsertCallRow(s_.databaseFolder, sql, row,
                                [this](std::string_view text) { hub_.LogLine(text); });
}

void MoveFileTh::FileWhole(std::uint64_t size) {
    const auto& exts = numbers_.extensions;
    const std::string tail = shared::BuildRecordTail(numbers_.number, Joined(exts), numbers_.callerId);
    const auto filed = FileOne(fileName, tail);
    if (!filed) {
        if (!stop_.stop_requested()) LeaveForLater("запись не перемещена в архив");
        return;
    }
    const std::uint64_t audio = size - kRecordingHeaderBytes;
    // The notice counts its duration at the family's usual rate; a G.729
    // recording is announced with the size that gives its real duration.
    const std::uint64_t noticeSize =
        g729_ ? kRecordingHeaderBytes + audio / byteRate_ * shared::RecordingByteRate(isKM) : size;
    Announce(*filed, noticeSize, tail);
    if (!s_.writeDatabase) return;

    const std::string& day = filed->record.day;
    std::vector<platform::CallRowInput> rows;
    if (exts.size() <= 1) {
        rows.push_back(Row(day, filed->timeText, audio, exts.empty() ? std::string() : exts[0], 0));
    } else if (s_.numberSource == kNumbersFromCti) {
        // One row per call of the transfer, each with its own piece of the audio.
        const auto pieces = ComputeSegments(fileName, size, numbers_.times, isKM);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const shared::DateTime start = pieces[k].start.AddSeconds(filed->record.shiftSeconds);
            rows.push_back(Row(shared::ArchiveDay(start), shared::FormatTime(start), pieces[k].length,
                               exts[pieces[k].index], k == 0 ? 0 : 2));
        }
    } else {
        // Billing: the whole call on the first row, the further extensions a
        // second apart each, without a length of their own.
        rows.push_back(Row(day, filed->timeText, audio, exts[0], 0));
        const auto start = filed->record.start;
        for (std::size_t k = 1; k < exts.size() && start; ++k) {
            const shared::DateTime at = start->AddSeconds(static_cast<std::int64_t>(k));
            rows.push_back(Row(shared::ArchiveDay(at), shared::FormatTime(at), 0, exts[k], 2));
        }
    }
    WriteRows(rows);
}

void MoveFileTh::FileSegments(const std::vector<WrittenSegment>& segments) {
    const std::vector<std::string> rules = RuleList(s_);
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const WrittenSegment& segment = segments[k];
        const std::string& ext = numbers_.extensions[segment.index];
        if (!SegmentFilterKeeps(s_.recordMode, ext, rules)) {
            DeleteRecording(segment.name);
            continue;
        }
        const std::string tail = shared::BuildRecordTail(numbers_.number, ext, numbers_.callerId);
        const auto filed = FileOne(segment.name, tail);
        if (!filed) {
            if (stop_.stop_requested()) return;
            // Tried again at a later rescan of TempData.
            hub_.NoteRecordingWaiting(segment.name, "Часть записи " + segment.name +
                                                        " не перемещена в архив и оставлена в TempData");
            continue;
        }
        // Announced only once it is in the archive.
        Announce(*filed, kRecordingHeaderBytes + segment.length, tail);
        if (s_.writeDatabase)
            WriteRows({Row(filed->record.day, filed->timeText, segment.length, ext, k == 0 ? 0 : 1)});
    }
}

bool MoveFileTh::DeleteRecording(const std::string& name) {
    const std::string path = hub_.tempDataFolder + "/" + name;
    int err = 0;
    for (int attempt = 0; attempt < kDeleteTries; ++attempt) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        err = errno;
        if (!hub_.clock.SleepFor(kDeleteDelayMs, stop_)) return false;
    }
    hub_.LogLine("Запись " + name + " не удаляется: " + std::strerror(err));
    return false;
}

void MoveFileTh::LeaveForLater(const std::string& why) {
    hub_.NoteRecordingWaiting(fileName,
                              "Запись " + fileName + " оставлена в TempData до следующей попытки: " + why);
}

}  // namespace manager
