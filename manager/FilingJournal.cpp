#include "manager/FilingJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Files.h"
#include "shared/ArchiveLayout.h"
#include "shared/DateTime.h"
#include "shared/FdIo.h"
#include "shared/Text.h"

namespace manager {
namespace {

constexpr std::string_view kMagic = "PKJOURNAL 1";

// Bytes below 0x20 (line ends, tabs) and '%' become %XX, so every value is
// one field of one line whatever it holds.
std::string Escape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (const char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '%') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::optional<std::string> Unescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '%') {
            out.push_back(v[i]);
            continue;
        }
        if (i + 2 >= v.size()) return std::nullopt;
        const int hi = shared::HexDigit(v[i + 1]), lo = shared::HexDigit(v[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto tab = line.find('\t');
        out.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return out;
        line = line.substr(tab + 1);
    }
}

std::optional<std::uint64_t> Number(std::string_view v) {
    long long n = 0;
    if (v.empty() || v[0] == '-' || !shared::ParseInt(v, n)) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

// "yyyymmdd" and "hh mm ss" / "hh:mm:ss" moved on by `seconds`.
void ShiftDayAndTime(std::string& day, std::string& time, int seconds) {
    const auto t = platform::ParseClockText(time);
    if (!t || t->hours > 23 || day.size() != 8) return;
    long long y = 0, m = 0, d = 0;
    if (!shared::ParseInt(std::string_view(day).substr(0, 4), y) ||
        !shared::ParseInt(std::string_view(day).substr(4, 2), m) ||
        !shared::ParseInt(std::string_view(day).substr(6, 2), d))
        return;
    shared::DateTime at{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), t->hours, t->minutes,
                        t->seconds};
    if (!at.Valid()) return;
    at = at.AddSeconds(seconds);
    day = shared::ArchiveDay(at);
    time = shared::FormatTime(at);
}

}  // namespace

std::string EncodeJournalEntry(const JournalEntry& e) {
    std::string out(kMagic);
    out += "\n";
    auto put = [&](std::string_view key, std::string_view value) {
        out += key;
        out += "\t";
        out += Escape(value);
        out += "\n";
    };
    put("recording", e.recording);
    put("line", e.lineName);
    put("archive", e.archiveRoot);
    put("staging", e.staging);
    put("device", std::to_string(e.device));
    put("inode", std::to_string(e.inode));
    put("placed", e.placed ? "1" : "0");
    put("notice", e.noticePending ? "1" : "0");
    put("serial", e.notice.serial);
    put("channel", e.notice.channel);
    put("noticeline", e.notice.lineName);
    put("start", e.notice.startText);
    put("size", std::to_string(e.notice.fileSize));
    put("tail", e.notice.tail);
    put("rows", e.rowsPending ? "1" : "0");
    for (const auto& r : e.rows) {
        out += "row";
        for (const std::string* f : {&r.lineName, &r.day, &r.startTime, &r.duration, &r.ext, &r.number,
                                     &r.callerId}) {
            out += "\t";
            out += Escape(*f);
        }
        out += "\t" + std::to_string(r.iext) + "\n";
    }
    out += "end\n";
    return out;
}

std::optional<JournalEntry> DecodeJournalEntry(std::string_view text) {
    JournalEntry e;
    bool first = true, ended = false;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;  // cut short
        const std::string_view line = text.substr(0, nl);
        text = text.substr(nl + 1);
        if (first) {
            if (line != kMagic) return std::nullopt;
            first = false;
            continue;
        }
        if (ended) return std::nullopt;
        if (line == "end") {
            ended = true;
            continue;
        }
        const auto fields = SplitTabs(line);
        if (fields[0] == "row") {
            if (fields.size() != 9) return std::nullopt;
            platform::CallRowInput r;
            std::string* targets[] = {&r.lineName, &r.day, &r.startTime, &r.duration, &r.ext, &r.number,
                                      &r.callerId};
            for (std::size_t k = 0; k < 7; ++k) {
                auto v = Unescape(fields[k + 1]);
                if (!v) return std::nullopt;
                *targets[k] = std::move(*v);
            }
            long long iext = 0;
            if (!shared::ParseInt(fields[8], iext)) return std::nullopt;
            r.iext = iext;
            e.rows.push_back(std::move(r));
            continue;
        }
        if (fields.size() != 2) return std::nullopt;
        auto value = Unescape(fields[1]);
        if (!value) return std::nullopt;
        const std::string_view key = fields[0];
        if (key == "recording") {
            e.recording = *value;
        } else if (key == "line") {
            e.lineName = *value;
        } else if (key == "archive") {
            e.archiveRoot = *value;
        } else if (key == "staging") {
            e.staging = *value;
        } else if (key == "device" || key == "inode" || key == "size") {
            const auto n = Number(*value);
            if (!n) return std::nullopt;
            (key == "device" ? e.device : key == "inode" ? e.inode : e.notice.fileSize) = *n;
        } else if (key == "notice" || key == "rows" || key == "placed") {
            if (*value != "0" && *value != "1") return std::nullopt;
            (key == "notice" ? e.noticePending : key == "rows" ? e.rowsPending : e.placed) = *value == "1";
        } else if (key == "serial") {
            e.notice.serial = *value;
        } else if (key == "channel") {
            e.notice.channel = *value;
        } else if (key == "noticeline") {
            e.notice.lineName = *value;
        } else if (key == "start") {
            e.notice.startText = *value;
        } else if (key == "tail") {
            e.notice.tail = *value;
        } else {
            return std::nullopt;
        }
    }
    // A name with a '/' would lead out of TempData.
    if (!ended || e.recording.empty() || e.recording.find('/') != std::string::npos || e.staging.empty())
        return std::nullopt;
    return e;
}

void ShiftEntry(JournalEntry& e, int seconds) {
    if (seconds == 0) return;
    shared::DateTime start;
    if (shared::ParseNameStamp(e.notice.startText, start))
        e.notice.startText = shared::FormatNameStamp(start.AddSeconds(seconds));
    for (auto& r : e.rows) ShiftDayAndTime(r.day, r.startTime, seconds);
}

std::string FilingJournal::PathOf(const std::string& recording) const {
    return folder_ + "/" + recording + std::string(kJournalSuffix);
}

bool FilingJournal::Write(const JournalEntry& entry, bool durable) const {
    if (!platform::MakeFolders(folder_)) return false;
    const std::string bytes = EncodeJournalEntry(entry);
    std::string tmp = folder_ + "/.tmpXXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = shared::WriteAll(fd, bytes.data(), bytes.size());
    if (ok && durable) ok = ::fsync(fd) == 0;
    const int err = errno;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), PathOf(entry.recording).c_str()) == 0;
    if (!ok) {
        const int keep = errno ? errno : err;
        ::unlink(tmp.c_str());
        errno = keep;
    }
    return ok;
}

void FilingJournal::Remove(const std::string& recording) const {
    ::unlink(PathOf(recording).c_str());
}

std::vector<JournalEntry> FilingJournal::ReadAll(std::vector<std::string>* bad) const {
    std::vector<JournalEntry> out;
    for (const auto& f : platform::ListFolder(folder_)) {
        const std::string path = folder_ + "/" + f.name;
        if (f.name[0] == '.') {
            ::unlink(path.c_str());  // a write cut short by a kill
            continue;
        }
        if (!f.regular || !f.name.ends_with(kJournalSuffix)) continue;
        const auto text = platform::ReadFile(path);
        auto entry = text ? DecodeJournalEntry(*text) : std::nullopt;
        if (!entry || entry->recording + std::string(kJournalSuffix) != f.name) {
            if (bad) bad->push_back(f.name);
            ::unlink(path.c_str());
            continue;
        }
        out.push_back(std::move(*entry));
    }
    return out;
}

}  // namespace manager
