// The export files of the billing program: its call table "Calls.dbf" (a
// dBASE III table of 150-byte records) and its PBX log "PbxCollect01.log"
// (comma-separated lines). Readers for PKManager's billing import, writers
// for the simulated billing program and the tests.
//
// Calls.dbf: a 32-byte header (version, last update yy mm dd, record count
// u32, header length u16, record length u16), one 32-byte descriptor per
// field, the byte 0x0D, then the records, each a deletion flag (' ' or '*')
// and the fields; optionally the end mark 0x1A. Record i (0 the oldest)
// starts at header length + i x record length. The fields the import uses:
//
//   offset length  field
//        1      8  DATE       key part
//        9      6  CO         the line (trunk), key part
//       19      6  EXT        the extension, key part
//       31     35  NUMBER     the other party
//       67      1  DIR        '*' an incoming call
//       97      5  TIME       key part
//      102      5  DURATION   key part
//      132     16  CALLERID   the calling number
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/DateTime.h"

namespace shared {

inline constexpr char kCallsDbfName[] = "Calls.dbf";
inline constexpr char kPbxCollectName[] = "PbxCollect01.log";
inline constexpr std::size_t kDbfHeaderSize = 32;
inline constexpr std::size_t kBillingRecordSize = 150;
inline constexpr char kDbfEndMark = 0x1A;

struct DbfHeader {
    std::uint8_t version = 0x03;
    int updatedYear = 0, updatedMonth = 0, updatedDay = 0;
    std::uint32_t recordCount = 0;
    std::uint16_t headerLength = 0;
    std::uint16_t recordLength = 0;
};

// The first 32 bytes of a dBASE table. Nullopt when they are fewer, or the
// lengths cannot be a table's (header shorter than one descriptor and its
// end byte, no record length).
std::optional<DbfHeader> ParseDbfHeader(std::string_view bytes);

// How many records a file of `fileSize` bytes holds whole and counted by
// its header: the smaller of the count and the records the size holds.
std::uint64_t WholeRecords(const DbfHeader& header, std::uint64_t fileSize);
std::uint64_t RecordOffset(const DbfHeader& header, std::uint64_t index);

// Two records are the same call when these five texts are equal.
struct BillingKey {
    std::string co, duration, date, time, ext;
    bool operator==(const BillingKey&) const = default;
};

// One record's fields, as UTF-8 text trimmed of blanks and control characters.
struct BillingRecord {
    std::string date;      // "yyyymmdd"
    std::string co;
    std::string ext;
    std::string number;
    bool incoming = false;  // the mark '*'
    std::string time;      // "hh:mm"
    std::string duration;  // seconds
    std::string callerId;
    char deletion = ' ';   // the record's first byte

    BillingKey Key() const { return {co, duration, date, time, ext}; }
    bool operator==(const BillingRecord&) const = default;
};

// A record of kBillingRecordSize bytes (shorter input reads as blanks).
BillingRecord ParseBillingRecord(std::string_view bytes);
// True when the first byte is a deletion flag: the record has been written.
bool RecordWritten(std::string_view bytes);

// Writers: the header with its field descriptors and end byte, and one record.
std::string EncodeDbfHeader(std::uint32_t recordCount, const DateTime& updated);
std::string EncodeBillingRecord(const BillingRecord& record);
// A whole table: header, records, end mark when `endMark`.
std::string EncodeCallsDbf(const std::vector<BillingRecord>& records, const DateTime& updated, bool endMark = true);

// PbxCollect01.log: the import reads only the last kPbxTailBytes. Counting
// the commas from the end backwards (the first byte read is never taken as
// a comma), the field after the 16th comma is the line and the field after
// the 19th the extension; a field runs to the next comma or the end, trimmed.
inline constexpr std::size_t kPbxTailBytes = 200;
inline constexpr int kPbxCoComma = 16;
inline constexpr int kPbxExtComma = 19;

struct PbxCollectTail {
    std::string co;
    std::string ext;
    bool operator==(const PbxCollectTail&) const = default;
};
PbxCollectTail ParsePbxCollectTail(std::string_view lastBytes);

// One line of the PBX log with its CR LF: date, time, duration, extension,
// line and number among the fields, where the reader finds the line and the
// extension. Texts are cp1251 in the file; commas in them become blanks.
struct PbxCall {
    DateTime start;
    std::string ext;
    std::string co;
    std::string number;
    int seconds = 0;
};
std::string EncodePbxCollectLine(const PbxCall& call);

}  // namespace shared
