#include "shared/RegisterFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/Text.h"

namespace shared {
namespace {

struct AbsoluteWrite {
    off_t at;
    std::span<const std::uint8_t> bytes;
};

// One open of the file for update, then every write in order. Refuses any
// write that would extend the file.
bool WriteAt(const std::string& path, std::span<const AbsoluteWrite> writes, const Retry& retry) {
    int fd = -1;
    if (!retry.Run([&] {
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            return fd >= 0;
        }))
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    for (const auto& w : writes) {
        if (!ok) break;
        if (w.at + static_cast<off_t>(w.bytes.size()) > st.st_size) {
            ok = false;
            break;
        }
        ok = ::pwrite(fd, w.bytes.data(), w.bytes.size(), w.at) == static_cast<ssize_t>(w.bytes.size());
    }
    ::close(fd);
    return ok;
}

std::optional<std::vector<std::uint8_t>> ReadWhole(const std::string& path, std::size_t size, std::size_t recordSize) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> buf(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buf.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < size) buf.resize(got - got % recordSize);  // keep whole records only
    return buf;
}

const RegisterLayout kLayouts[] = {
    {RegisterKind::KVO, KVORecord::kFileName, KVORecord::kSize, KVORecord::kRecords, KVORecord::kLines,
     KVORecord::kLinkQuality, KVORecord::kNamingFlag, KVORecord::LineName(0)},
    {RegisterKind::KM, KMRecord::kFileName, KMRecord::kSize, KMRecord::kRecords, KMRecord::kLines,
     KMRecord::kLinkQuality, KMRecord::kNamingFlag, KMRecord::LineName(0)},
    {RegisterKind::KT, KTRecord::kFileName, KTRecord::kSize, KTRecord::kRecords, KTRecord::kLines,
     KTRecord::kLinkQuality, KTRecord::kNamingFlag, KTRecord::LineName(0)},
    {RegisterKind::KS, KSRecord::kFileName, KSRecord::kSize, KSRecord::kRecords, KSRecord::kLines,
     KSRecord::kLinkQuality, KSRecord::kNamingFlag, KSRecord::LineName(0)},
};

}  // namespace

const RegisterLayout& LayoutOf(RegisterKind kind) { return kLayouts[static_cast<int>(kind)]; }

std::optional<RegisterKind> RegisterKindOfSerial(std::string_view serial) {
    if (serial.size() < 9) return std::nullopt;
    switch (serial[8]) {
        case 'V':
        case '1':
            return RegisterKind::KVO;
        case 'M':
            return RegisterKind::KM;
        case 'T':
            return RegisterKind::KT;
        case 'S':
            return RegisterKind::KS;
        default:
            return std::nullopt;
    }
}

RegisterRecord::RegisterRecord(RegisterKind kind, std::vector<std::uint8_t> bytes)
    : kind_(kind), bytes_(std::move(bytes)) {
    bytes_.resize(LayoutOf(kind).recordSize, 0);
}

std::string RegisterRecord::Serial() const {
    return std::string(reinterpret_cast<const char*>(bytes_.data()) + RegisterCommon::kSerial, RegisterCommon::kSerialWidth);
}

std::string RegisterRecord::TrimmedSerial() const { return TrimCopy(Serial()); }

std::string RegisterRecord::LineName(int k) const {
    const auto& l = LayoutOf(kind_);
    if (k < 0 || k >= l.lines) return {};
    return std::string(reinterpret_cast<const char*>(bytes_.data()) + l.LineName(k), RegisterCommon::kLineNameWidth);
}

char RegisterRecord::LineFlag(int k) const {
    if (kind_ != RegisterKind::KM || k < 0 || k >= KMRecord::kLines) return 0;
    return Char(KMRecord::LineFlag(k));
}
std::uint8_t RegisterRecord::IdlePattern1() const { return kind_ == RegisterKind::KS ? bytes_[KSRecord::kIdlePattern1] : 0; }
std::uint8_t RegisterRecord::IdlePattern2() const { return kind_ == RegisterKind::KS ? bytes_[KSRecord::kIdlePattern2] : 0; }
char RegisterRecord::SyncMark() const { return kind_ == RegisterKind::KS ? Char(KSRecord::kSyncMark) : 0; }
char RegisterRecord::MeasureRequest() const { return kind_ == RegisterKind::KS ? Char(KSRecord::kMeasureRequest) : 0; }

FieldWrite FieldWrite::Text(std::size_t offset, std::string_view cp1251, std::size_t width) {
    const std::string s = FixedWidth(cp1251, width, ' ');
    return {offset, std::vector<std::uint8_t>(s.begin(), s.end())};
}

RegisterFile::RegisterFile(std::string folder, RegisterKind kind) : kind_(kind) {
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    path_ = folder + LayoutOf(kind).fileName;
}

bool RegisterFile::CreateIfMissing() const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, static_cast<off_t>(Layout().FileSize())) == 0;
    ::close(fd);
    return ok;
}

std::optional<std::vector<RegisterRecord>> RegisterFile::ReadAll() const {
    const auto& l = Layout();
    auto bytes = ReadWhole(path_, l.FileSize(), l.recordSize);
    if (!bytes) return std::nullopt;
    std::vector<RegisterRecord> out;
    for (std::size_t at = 0; at + l.recordSize <= bytes->size(); at += l.recordSize)
        out.emplace_back(kind_, std::vector<std::uint8_t>(bytes->begin() + static_cast<long>(at),
                                                          bytes->begin() + static_cast<long>(at + l.recordSize)));
    return out;
}

std::optional<RegisterRecord> RegisterFile::Read(int index) const {
    auto all = ReadAll();
    if (!all || index < 0 || index >= static_cast<int>(all->size())) return std::nullopt;
    return (*all)[static_cast<std::size_t>(index)];
}

int RegisterFile::Find(std::string_view serial) const {
    const auto wanted = Trim(serial);
    auto all = ReadAll();
    if (!all || wanted.empty()) return -1;
    for (std::size_t i = 0; i < all->size(); ++i)
        if ((*all)[i].TrimmedSerial() == wanted) return static_cast<int>(i);
    return -1;
}

int RegisterFile::FirstFree() const {
    auto all = ReadAll();
    if (!all) return -1;
    for (std::size_t i = 0; i < all->size(); ++i)
        if ((*all)[i].Free()) return static_cast<int>(i);
    return -1;
}

bool RegisterFile::Write(int index, std::span<const FieldWrite> fields, const Retry& retry) const {
    const auto& l = Layout();
    if (index < 0 || index >= l.records) return false;
    std::vector<AbsoluteWrite> writes;
    for (const auto& f : fields) {
        if (f.offset + f.bytes.size() > l.recordSize) return false;
        writes.push_back({static_cast<off_t>(static_cast<std::size_t>(index) * l.recordSize + f.offset), f.bytes});
    }
    return WriteAt(path_, writes, retry);
}

bool RegisterFile::WriteChar(int index, std::size_t offset, char c, const Retry& retry) const {
    const FieldWrite f = FieldWrite::Char(offset, c);
    return Write(index, std::span(&f, 1), retry);
}

namespace {

// Index of the first record from `from` on whose trimmed serial is `wanted`,
// read through `fd`; -1 when none holds it.
int FindIn(int fd, const RegisterLayout& l, std::string_view wanted, int from = 0) {
    char field[RegisterCommon::kSerialWidth];
    for (int r = from; r < l.records; ++r) {
        const auto at = static_cast<off_t>(static_cast<std::size_t>(r) * l.recordSize + RegisterCommon::kSerial);
        if (::pread(fd, field, sizeof field, at) != static_cast<ssize_t>(sizeof field)) break;
        if (Trim(std::string_view(field, sizeof field)) == wanted) return r;
    }
    return -1;
}

// The fields into the first record (or every record) whose serial is
// `wanted`, found and written in one open of the file. The index of the
// first record written, or -1; `written` counts the records written.
int WriteMatching(const std::string& path, const RegisterLayout& l, std::string_view wanted,
                  std::span<const FieldWrite> fields, const Retry& retry, bool every, int* written) {
    *written = 0;
    for (const auto& f : fields)
        if (f.offset + f.bytes.size() > l.recordSize) return -1;
    int fd = -1;
    if (!retry.Run([&] {
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            return fd >= 0;
        }))
        return -1;
    int first = -1;
    for (int r = wanted.empty() ? -1 : FindIn(fd, l, wanted); r >= 0; r = FindIn(fd, l, wanted, r + 1)) {
        const auto base = static_cast<off_t>(static_cast<std::size_t>(r) * l.recordSize);
        bool ok = true;
        for (const auto& f : fields)
            ok = ok && ::pwrite(fd, f.bytes.data(), f.bytes.size(), base + static_cast<off_t>(f.offset)) ==
                           static_cast<ssize_t>(f.bytes.size());
        if (ok) {
            ++*written;
            if (first < 0) first = r;
        }
        if (!every) break;
    }
    ::close(fd);
    return first;
}

}  // namespace

int RegisterFile::WriteOfUnit(std::string_view serial, std::span<const FieldWrite> fields, const Retry& retry) const {
    int written = 0;
    return WriteMatching(path_, Layout(), Trim(serial), fields, retry, false, &written);
}

int RegisterFile::WriteOfEveryUnitRecord(std::string_view serial, std::span<const FieldWrite> fields,
                                         const Retry& retry) const {
    int written = 0;
    WriteMatching(path_, Layout(), Trim(serial), fields, retry, true, &written);
    return written;
}

int RegisterFile::WriteCharOfUnit(std::string_view serial, std::size_t offset, char c, const Retry& retry) const {
    const FieldWrite f = FieldWrite::Char(offset, c);
    return WriteOfUnit(serial, std::span(&f, 1), retry);
}

int RegisterFile::WriteByteOfUnit(std::string_view serial, std::size_t offset, std::uint8_t b,
                                  const Retry& retry) const {
    const FieldWrite f = FieldWrite::Byte(offset, b);
    return WriteOfUnit(serial, std::span(&f, 1), retry);
}

std::optional<RegisterRecord> RegisterFile::ReadOfUnit(std::string_view serial, const Retry& retry,
                                                       UnitLookup* lookup) const {
    auto tell = [&](UnitLookup v) {
        if (lookup) *lookup = v;
    };
    const auto& l = Layout();
    const auto wanted = Trim(serial);
    int fd = -1;
    if (!retry.Run([&] {
            fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            return fd >= 0;
        })) {
        tell(UnitLookup::Unreadable);
        return std::nullopt;
    }
    const int found = wanted.empty() ? -1 : FindIn(fd, l, wanted);
    std::optional<RegisterRecord> out;
    if (found >= 0) {
        std::vector<std::uint8_t> bytes(l.recordSize);
        const auto at = static_cast<off_t>(static_cast<std::size_t>(found) * l.recordSize);
        if (::pread(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size()))
            out.emplace(kind_, std::move(bytes));
    }
    ::close(fd);
    tell(out ? UnitLookup::Found : found >= 0 ? UnitLookup::Unreadable : UnitLookup::NoRecord);
    return out;
}

int RegisterFile::RegisterUsbUnit(std::string_view serial, const Retry& retry) const {
    const auto& l = Layout();
    auto all = ReadAll();
    if (!all) return -1;
    const auto wanted = Trim(serial);
    if (wanted.empty()) return -1;
    int found = -1, firstFree = -1;
    for (std::size_t i = 0; i < all->size(); ++i) {
        const auto s = (*all)[i].TrimmedSerial();
        if (s == wanted) {
            found = static_cast<int>(i);
            break;
        }
        if (s.empty() && firstFree < 0) firstFree = static_cast<int>(i);
    }
    std::vector<FieldWrite> fields;
    if (found >= 0) {
        fields.push_back(FieldWrite::Char(RegisterCommon::kOnlineMark, '+'));
        fields.push_back(FieldWrite::Byte(l.linkQuality, 100));
        if (kind_ == RegisterKind::KS) fields.push_back(FieldWrite::Char(KSRecord::kMeasureRequest, '-'));
        return Write(found, fields, retry) ? found : -1;
    }
    if (firstFree < 0) return -1;
    const std::string blanks(RegisterCommon::kLineNameWidth, ' ');
    fields.push_back(FieldWrite::Char(RegisterCommon::kOnlineMark, '+'));
    fields.push_back(FieldWrite::Text(RegisterCommon::kSerial, serial, RegisterCommon::kSerialWidth));
    switch (kind_) {
        case RegisterKind::KVO:
        case RegisterKind::KT:
            for (int k = 0; k < 4; ++k) fields.push_back(FieldWrite::Text(l.LineName(k), blanks, blanks.size()));
            fields.push_back(FieldWrite::Char(l.namingFlag, '-'));
            fields.push_back(FieldWrite::Byte(l.linkQuality, 100));
            break;
        case RegisterKind::KM:
            for (int k = 0; k < 4; ++k) {
                fields.push_back(FieldWrite::Char(KMRecord::LineFlag(k), '-'));
                fields.push_back(FieldWrite::Text(l.LineName(k), blanks, blanks.size()));
            }
            fields.push_back(FieldWrite::Char(l.namingFlag, '-'));
            fields.push_back(FieldWrite::Byte(l.linkQuality, 100));
            break;
        case RegisterKind::KS:
            fields.push_back(FieldWrite::Byte(KSRecord::kIdlePattern1, 0));
            fields.push_back(FieldWrite::Byte(KSRecord::kIdlePattern2, 0));
            fields.push_back(FieldWrite::Char(KSRecord::kMeasureRequest, '-'));
            fields.push_back(FieldWrite::Char(l.namingFlag, '-'));
            for (int k = 0; k < KSRecord::kLines; ++k)
                fields.push_back(FieldWrite::Text(l.LineName(k), blanks, blanks.size()));
            fields.push_back(FieldWrite::Byte(l.linkQuality, 100));
            break;
    }
    return Write(firstFree, fields, retry) ? firstFree : -1;
}

bool RegisterFile::MarkAll(char mark, const Retry& retry, bool alsoSyncMark) const {
    const auto& l = Layout();
    const std::uint8_t byte = static_cast<std::uint8_t>(mark);
    std::vector<AbsoluteWrite> writes;
    for (int r = 0; r < l.records; ++r) {
        const auto base = static_cast<off_t>(static_cast<std::size_t>(r) * l.recordSize);
        writes.push_back({base + static_cast<off_t>(RegisterCommon::kOnlineMark), std::span(&byte, 1)});
        if (alsoSyncMark && kind_ == RegisterKind::KS)
            writes.push_back({base + static_cast<off_t>(KSRecord::kSyncMark), std::span(&byte, 1)});
    }
    return WriteAt(path_, writes, retry);
}

}  // namespace shared
