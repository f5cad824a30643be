#include "shared/BillexFiles.h"

#include <cstdio>

#include "shared/Bytes.h"
#include "shared/Text.h"

namespace shared {
namespace {

struct FieldSpec {
    const char* name;
    char type;
    std::uint8_t offset;
    std::uint8_t length;
    std::uint8_t decimals;
};

// The record of the call table, in order; offsets include the deletion flag.
constexpr FieldSpec kFields[] = {
    {"DATE", 'D', 1, 8, 0},    {"CO", 'C', 9, 6, 0},        {"TRUNK", 'C', 15, 4, 0},
    {"EXT", 'C', 19, 6, 0},    {"ACCOUNT", 'C', 25, 6, 0},  {"NUMBER", 'C', 31, 35, 0},
    {"FLAG", 'C', 66, 1, 0},   {"DIR", 'C', 67, 1, 0},      {"COST", 'N', 68, 10, 2},
    {"ZONE", 'C', 78, 19, 0},  {"TIME", 'C', 97, 5, 0},     {"DURATION", 'C', 102, 5, 0},
    {"NAME", 'C', 107, 25, 0}, {"CALLERID", 'C', 132, 16, 0}, {"SPARE", 'C', 148, 2, 0},
};
constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];
constexpr std::size_t kHeaderLength = kDbfHeaderSize + kFieldCount * 32 + 1;

std::string FieldText(std::string_view record, std::size_t offset, std::size_t length) {
    if (offset >= record.size()) return {};
    return Cp1251ToUtf8(Trim(record.substr(offset, length)));
}

void Put(std::string& record, std::size_t offset, std::size_t length, std::string_view utf8) {
    record.replace(offset, length, FixedWidth(Utf8ToCp1251(utf8), length));
}

void PutLe(std::string& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A text for one field of a comma-separated line: no comma, no line end.
std::string CsvField(std::string_view utf8) {
    std::string s = Utf8ToCp1251(utf8);
    for (char& c : s)
        if (c == ',' || c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace

std::optional<DbfHeader> ParseDbfHeader(std::string_view bytes) {
    if (bytes.size() < kDbfHeaderSize) return std::nullopt;
    ByteReader r(bytes.data(), kDbfHeaderSize);
    DbfHeader h;
    h.version = r.U8();
    h.updatedYear = r.U8();
    h.updatedMonth = r.U8();
    h.updatedDay = r.U8();
    h.recordCount = r.U32();
    h.headerLength = r.U16();
    h.recordLength = r.U16();
    if (h.headerLength < kDbfHeaderSize + 1 || h.recordLength == 0) return std::nullopt;
    return h;
}

std::uint64_t WholeRecords(const DbfHeader& h, std::uint64_t fileSize) {
    if (fileSize <= h.headerLength || h.recordLength == 0) return 0;
    const std::uint64_t fit = (fileSize - h.headerLength) / h.recordLength;
    return fit < h.recordCount ? fit : h.recordCount;
}

std::uint64_t RecordOffset(const DbfHeader& h, std::uint64_t index) {
    return h.headerLength + index * h.recordLength;
}

bool RecordWritten(std::string_view bytes) {
    return !bytes.empty() && (bytes[0] == ' ' || bytes[0] == '*');
}

BillingRecord ParseBillingRecord(std::string_view b) {
    BillingRecord r;
    r.deletion = b.empty() ? ' ' : b[0];
    r.date = FieldText(b, 1, 8);
    r.co = FieldText(b, 9, 6);
    r.ext = FieldText(b, 19, 6);
    r.number = FieldText(b, 31, 35);
    r.incoming = b.size() > 67 && b[67] == '*';
    r.time = FieldText(b, 97, 5);
    r.duration = FieldText(b, 102, 5);
    r.callerId = FieldText(b, 132, 16);
    return r;
}

std::string EncodeDbfHeader(std::uint32_t recordCount, const DateTime& updated) {
    std::string h(kHeaderLength, '\0');
    h[0] = 0x03;
    h[1] = static_cast<char>((updated.year - 1900) & 0xFF);
    h[2] = static_cast<char>(updated.month);
    h[3] = static_cast<char>(updated.day);
    PutLe(h, 4, recordCount, 4);
    PutLe(h, 8, kHeaderLength, 2);
    PutLe(h, 10, kBillingRecordSize, 2);
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const auto& f = kFields[i];
        const std::size_t at = kDbfHeaderSize + i * 32;
        const std::string_view name(f.name);
        h.replace(at, name.size(), name);
        h[at + 11] = f.type;
        PutLe(h, at + 12, f.offset, 4);
        h[at + 16] = static_cast<char>(f.length);
        h[at + 17] = static_cast<char>(f.decimals);
    }
    h[kHeaderLength - 1] = 0x0D;
    return h;
}

std::string EncodeBillingRecord(const BillingRecord& r) {
    std::string b(kBillingRecordSize, ' ');
    b[0] = r.deletion == '*' ? '*' : ' ';
    Put(b, 1, 8, r.date);
    Put(b, 9, 6, r.co);
    Put(b, 19, 6, r.ext);
    Put(b, 31, 35, r.number);
    b[67] = r.incoming ? '*' : ' ';
    Put(b, 68, 10, "0.00");
    Put(b, 97, 5, r.time);
    Put(b, 102, 5, r.duration);
    Put(b, 132, 16, r.callerId);
    return b;
}

std::string EncodeCallsDbf(const std::vector<BillingRecord>& records, const DateTime& updated, bool endMark) {
    std::string out = EncodeDbfHeader(static_cast<std::uint32_t>(records.size()), updated);
    for (const auto& r : records) out += EncodeBillingRecord(r);
    if (endMark) out += kDbfEndMark;
    return out;
}

PbxCollectTail ParsePbxCollectTail(std::string_view b) {
    PbxCollectTail t;
    int commas = 0;
    std::size_t fieldEnd = b.size();  // the field after the comma found runs to here
    for (std::size_t i = b.size(); i-- > 1;) {
        if (b[i] != ',') continue;
        ++commas;
        const std::string text = Cp1251ToUtf8(Trim(b.substr(i + 1, fieldEnd - i - 1)));
        if (commas == kPbxCoComma) t.co = text;
        if (commas == kPbxExtComma) {
            t.ext = text;
            break;
        }
        fieldEnd = i;
    }
    return t;
}

std::string EncodePbxCollectLine(const PbxCall& c) {
    char date[16], time[16], duration[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", c.start.day % 100, c.start.month % 100, c.start.year % 100);
    std::snprintf(time, sizeof time, "%02d:%02d", c.start.hour % 100, c.start.minute % 100);
    const int s = c.seconds < 0 ? 0 : c.seconds % 360000;
    std::snprintf(duration, sizeof duration, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    // 23 fields: the line is the 16th from the end, the extension the 19th.
    const std::vector<std::string> fields{date, time, duration, "0",    CsvField(c.ext), "I",  "01",
                                          CsvField(c.co), CsvField(c.number), "", "", "0", "0", "",
                                          "", "", "", "", "0", "", "", "", "E"};
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += fields[i];
    }
    return line + "\r\n";
}

}  // namespace shared
