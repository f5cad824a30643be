// The four register files in the manager folder: the system's table of
// recording units, one fixed-size record per unit, found by its serial.
// Raw bytes without header; text fields are cp1251. Every access opens the
// file, seeks, reads or writes a field, and closes it again: several programs
// write disjoint fields of the same records without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/Retry.h"

namespace shared {

enum class RegisterKind { KVO, KM, KT, KS };

// Offsets common to every record kind.
struct RegisterCommon {
    static constexpr std::size_t kOnlineMark = 3;
    static constexpr std::size_t kSerial = 5;
    static constexpr std::size_t kSerialWidth = 15;
    static constexpr std::size_t kLineNameWidth = 16;
    static constexpr std::size_t kSlotStride = 19;
};

struct KVORecord : RegisterCommon {
    static constexpr RegisterKind kKind = RegisterKind::KVO;
    static constexpr const char* kFileName = "KVO";
    static constexpr std::size_t kSize = 1026;
    static constexpr int kRecords = 5;
    static constexpr int kLines = 40;
    static constexpr std::size_t kLinkQuality = 97;
    static constexpr std::size_t kNamingFlag = 98;
    static constexpr std::size_t LineName(int k) { return 23 + kSlotStride * static_cast<std::size_t>(k); }
};

struct KMRecord : RegisterCommon {
    static constexpr RegisterKind kKind = RegisterKind::KM;
    static constexpr const char* kFileName = "KM";
    static constexpr std::size_t kSize = 501;
    static constexpr int kRecords = 25;
    static constexpr int kLines = 4;
    static constexpr std::size_t kLinkQuality = 97;
    static constexpr std::size_t kNamingFlag = 98;
    static constexpr std::size_t LineFlag(int k) { return 21 + kSlotStride * static_cast<std::size_t>(k); }
    static constexpr std::size_t LineName(int k) { return 23 + kSlotStride * static_cast<std::size_t>(k); }
};

struct KTRecord : RegisterCommon {
    static constexpr RegisterKind kKind = RegisterKind::KT;
    static constexpr const char* kFileName = "KT";
    static constexpr std::size_t kSize = 501;
    static constexpr int kRecords = 25;
    static constexpr int kLines = 8;
    static constexpr std::size_t kLinkQuality = 97;
    static constexpr std::size_t kNamingFlag = 98;
    static constexpr std::size_t LineName(int k) { return 23 + kSlotStride * static_cast<std::size_t>(k); }
    // Slot of port 1..4, channel 1..2 (codes 11, 12, 21 .. 42).
    static constexpr int LineIndex(int port, int channel) { return 2 * port + channel - 3; }
};

struct KSRecord : RegisterCommon {
    static constexpr RegisterKind kKind = RegisterKind::KS;
    static constexpr const char* kFileName = "KS";
    static constexpr std::size_t kSize = 2001;
    static constexpr int kRecords = 5;
    static constexpr int kLines = 30;
    static constexpr std::size_t kIdlePattern1 = 21;
    static constexpr std::size_t kIdlePattern2 = 23;
    static constexpr std::size_t kSyncMark = 25;
    static constexpr std::size_t kLinkQuality = 44;
    static constexpr std::size_t kMeasureRequest = 63;
    static constexpr std::size_t kNamingFlag = 82;
    static constexpr std::size_t LineName(int k) { return 27 + kSlotStride * static_cast<std::size_t>(k); }
};

struct RegisterLayout {
    RegisterKind kind;
    const char* fileName;
    std::size_t recordSize;
    int records;
    int lines;
    std::size_t linkQuality;
    std::size_t namingFlag;
    std::size_t firstLineName;
    std::size_t FileSize() const { return recordSize * static_cast<std::size_t>(records); }
    std::size_t LineName(int k) const { return firstLineName + RegisterCommon::kSlotStride * static_cast<std::size_t>(k); }
};

const RegisterLayout& LayoutOf(RegisterKind kind);

// The register file of a serial, by its 9th character: V and 1 KVO, M KM,
// T KT, S KS.
std::optional<RegisterKind> RegisterKindOfSerial(std::string_view serial);

// One record's bytes, with typed reads of its fields.
class RegisterRecord {
public:
    RegisterRecord(RegisterKind kind, std::vector<std::uint8_t> bytes);

    RegisterKind Kind() const { return kind_; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

    char OnlineMark() const { return Char(RegisterCommon::kOnlineMark); }
    std::string Serial() const;         // the 15 characters as stored
    std::string TrimmedSerial() const;  // blanks and zero bytes removed
    bool Free() const { return TrimmedSerial().empty(); }
    std::string LineName(int k) const;  // 16 characters as stored (cp1251)
    std::uint8_t LinkQuality() const { return bytes_[LayoutOf(kind_).linkQuality]; }
    char NamingFlag() const { return Char(LayoutOf(kind_).namingFlag); }
    char LineFlag(int k) const;  // KM only
    std::uint8_t IdlePattern1() const;  // KS only
    std::uint8_t IdlePattern2() const;
    char SyncMark() const;
    char MeasureRequest() const;

private:
    char Char(std::size_t at) const { return static_cast<char>(bytes_[at]); }
    RegisterKind kind_;
    std::vector<std::uint8_t> bytes_;
};

// One field write: bytes at an offset within a record.
struct FieldWrite {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    static FieldWrite Char(std::size_t offset, char c) { return {offset, {static_cast<std::uint8_t>(c)}}; }
    static FieldWrite Byte(std::size_t offset, std::uint8_t b) { return {offset, {b}}; }
    static FieldWrite Text(std::size_t offset, std::string_view cp1251, std::size_t width);
};

class RegisterFile {
public:
    RegisterFile(std::string folder, RegisterKind kind);

    const std::string& Path() const { return path_; }
    RegisterKind Kind() const { return kind_; }
    const RegisterLayout& Layout() const { return LayoutOf(kind_); }

    // Creates the file zero-filled at its exact size when it is missing (every
    // record free). Returns true when it created the file.
    bool CreateIfMissing() const;

    // Every record (of a short file, its whole records), or nullopt when the
    // file cannot be opened.
    std::optional<std::vector<RegisterRecord>> ReadAll() const;
    std::optional<RegisterRecord> Read(int index) const;

    // Index of the record whose trimmed serial equals the trimmed serial
    // (exact, case-sensitive), or -1. Also -1 when the file cannot be read.
    int Find(std::string_view serial) const;
    // Lowest free record, or -1 when the file is full or unreadable.
    int FirstFree() const;

    // Writes the fields of one record in order with one open of the file,
    // tried as `retry` says. Never creates, truncates or extends the file.
    bool Write(int index, std::span<const FieldWrite> fields, const Retry& retry) const;
    bool WriteChar(int index, std::size_t offset, char c, const Retry& retry) const;
    // Writes `c` at `offset` of the record that holds `serial` (found as Find
    // finds it, in the same open of the file as the write), so a unit never
    // writes into a record that another unit holds. Returns the record index,
    // or -1 when no record holds the serial or the file cannot be written.
    int WriteCharOfUnit(std::string_view serial, std::size_t offset, char c, const Retry& retry) const;
    int WriteByteOfUnit(std::string_view serial, std::size_t offset, std::uint8_t b, const Retry& retry) const;
    // The fields of the record that holds `serial`, in order, in the same
    // open of the file as the search. Returns the record index or -1.
    int WriteOfUnit(std::string_view serial, std::span<const FieldWrite> fields, const Retry& retry) const;

    // What a look-up by serial found.
    enum class UnitLookup { Found, NoRecord, Unreadable };
    // The record that holds `serial`, found and read in one open of the file
    // (a record freed and taken by another unit meanwhile is never read as
    // this unit's). `lookup` tells why there is none.
    std::optional<RegisterRecord> ReadOfUnit(std::string_view serial, const Retry& retry,
                                             UnitLookup* lookup = nullptr) const;

    // Registration of a unit seen on USB. Known unit: on-line mark '+', link
    // quality 100 (KS: measurement request '-' too). Unknown unit: the first
    // free record gets the fields of a new record. Returns the record index,
    // or -1 when the file is full or cannot be written.
    int RegisterUsbUnit(std::string_view serial, const Retry& retry) const;

    // On-line mark `mark` in every record (KS: `syncMark` too when given).
    bool MarkAll(char mark, const Retry& retry, bool alsoSyncMark = false) const;

private:
    std::string path_;
    RegisterKind kind_;
};

}  // namespace shared
