// A record as the consoles name it: its line name and its start
// "dd.mm.yyyy hh mm ss". From these come the archive file
// <day>/<line name with the file-name replacements><hhmmss>.wav and the
// index row (DATE yyyymmdd, TIME hh:mm:ss, CO the line name as sent).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shared {

struct RecordKey {
    std::string line;    // as sent: the index's CO
    std::string day;     // yyyymmdd: the day folder and DATE
    std::string time;    // hh:mm:ss: TIME
    std::string hhmmss;  // the time part of the file name

    // <line name with the replacements of ArchiveLineName><hhmmss>.wav: one
    // name inside the day folder, never a path.
    std::string FileName() const;
};

// A key whose start is exactly "dd.mm.yyyy hh mm ss" (dots and blanks where
// shown, digits elsewhere) naming a valid date and time; nullopt otherwise,
// so a malformed key touches neither a file nor a row.
std::optional<RecordKey> ParseRecordKey(std::string_view line, std::string_view start);

// The same from a day "dd.mm.yyyy" and a time of three digit pairs at
// characters 1-2, 4-5 and 7-8 (characters 3 and 6 are any separator), as the
// comment request sends them.
std::optional<RecordKey> ParseRecordKey(std::string_view line, std::string_view date, std::string_view time);

}  // namespace shared
