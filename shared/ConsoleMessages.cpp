// The console messages besides the login: records stream, statistics,
// device states and parameters.
#include "shared/ConsoleProtocol.h"
#include "shared/Text.h"

namespace shared::console {

namespace {

struct Column {
    std::string RecordRow::*field;
    std::size_t width;
};
constexpr Column kRowColumns[] = {{&RecordRow::start, 20},    {&RecordRow::line, 20},
                                  {&RecordRow::length, 10},   {&RecordRow::number, 35},
                                  {&RecordRow::extensions, 50}, {&RecordRow::callerId, 30},
                                  {&RecordRow::comment, 20}};

int Digit(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }


}  // namespace

std::string EncodeRecordRow(const RecordRow& row) {
    std::string out;
    for (const auto& c : kRowColumns) out += FixedWidth(Utf8ToCp1251(row.*c.field), c.width, ' ');
    out += static_cast<char>('0' + (row.notAutoDelete % 10 + 10) % 10);
    out += static_cast<char>('0' + (row.iext % 10 + 10) % 10);
    return out;
}

RecordRow DecodeRecordRow(std::string_view bytes) {
    RecordRow row;
    std::string padded(bytes.substr(0, kRecordRowSize));
    padded.resize(kRecordRowSize, ' ');
    std::size_t at = 0;
    for (const auto& c : kRowColumns) {
        row.*c.field = Cp1251ToUtf8(Trim(std::string_view(padded).substr(at, c.width)));
        at += c.width;
    }
    row.notAutoDelete = Digit(padded[185]);
    row.iext = Digit(padded[186]);
    return row;
}

void EncodeRecordEntry(FieldWriter& w, const RecordEntry& e) {
    w.Text(e.start, 30);
    w.Text(e.line, 30);
    w.Text(e.duration, 10);
    w.Text(e.number, 35);
    w.Text(e.extensions, 100);
    w.Text(e.callerId, 30);
    w.Text(e.comment, 100);
    w.Flag(e.kept);
    w.Number(e.part, 2);
}

RecordEntry DecodeRecordEntry(FieldReader& r) {
    RecordEntry e;
    e.start = r.Text(30);
    e.line = r.Text(30);
    e.duration = r.Text(10);
    e.number = r.Text(35);
    e.extensions = r.Text(100);
    e.callerId = r.Text(30);
    e.comment = r.Text(100);
    e.kept = r.Flag();
    e.part = static_cast<int>(r.Bounded(2, -9, 99));
    return e;
}

std::string EncodeRecordsStream(const RecordsStream& s) {
    FieldWriter w;
    w.Raw(LetterField('f'));
    w.Text(s.databaseMode ? "y" : "n", 2);
    if (s.databaseMode) {
        for (int p : s.progress) w.Number(p, 10);
        w.Text("y", 10);
        const std::size_t full = s.rows.size() / kRowsPerBlock;
        const std::size_t rest = s.rows.size() % kRowsPerBlock;
        auto block = [&](std::size_t from, std::size_t n) {
            std::string bytes;
            for (std::size_t i = 0; i < n; ++i) bytes += EncodeRecordRow(s.rows[from + i]);
            bytes.resize(kRecordBlockSize, '\0');
            w.Raw(bytes);
        };
        w.Number(static_cast<long long>(full), 10);
        for (std::size_t b = 0; b < full; ++b) block(b * kRowsPerBlock, kRowsPerBlock);
        w.Number(static_cast<long long>(rest), 10);
        if (rest > 0) block(full * kRowsPerBlock, rest);
    } else {
        for (std::size_t at = 0; at < s.entries.size(); at += kEntriesPerBatch) {
            const std::size_t n = std::min(kEntriesPerBatch, s.entries.size() - at);
            w.Text("yes", 10);
            w.Number(static_cast<long long>(n), 10);
            for (std::size_t i = 0; i < n; ++i) EncodeRecordEntry(w, s.entries[at + i]);
        }
        w.Text("no", 10);
    }
    return w.Take();
}

std::optional<RecordsStream> DecodeRecordsStream(std::string_view afterLetter) {
    FieldReader r(afterLetter);
    RecordsStream s;
    const std::string mode = r.Text(2);
    if (mode == "y") {
        s.databaseMode = true;
        for (;;) {
            const std::string p = r.Text(10);
            if (!r.Ok()) return std::nullopt;
            if (!p.empty() && p[0] == 'y') break;
            long long value = 0;
            if (!ParseInt(p, value) || value < 0 || value > 100 || s.progress.size() >= 100) return std::nullopt;
            s.progress.push_back(static_cast<int>(value));
        }
        // Every block is 19000 bytes: the counts are bounded by what arrived.
        const long long maxBlocks = static_cast<long long>(r.Remaining() / kRecordBlockSize);
        auto readBlock = [&](std::size_t rows) {
            const std::string bytes = r.Raw(kRecordBlockSize);
            for (std::size_t i = 0; r.Ok() && i < rows; ++i)
                s.rows.push_back(DecodeRecordRow(std::string_view(bytes).substr(i * kRecordRowSize, kRecordRowSize)));
        };
        const long long full = r.Bounded(10, 0, maxBlocks);
        for (long long b = 0; b < full && r.Ok(); ++b) readBlock(kRowsPerBlock);
        const long long rest = r.Bounded(10, 0, kRowsPerBlock - 1);
        if (rest > 0) readBlock(static_cast<std::size_t>(rest));
    } else if (mode == "n") {
        s.databaseMode = false;
        for (;;) {
            const std::string mark = r.Text(10);
            if (!r.Ok()) return std::nullopt;
            if (mark == "no") break;
            if (mark != "yes") return std::nullopt;
            const long long n = r.Bounded(10, 1, kEntriesPerBatch);
            for (long long i = 0; i < n && r.Ok(); ++i) s.entries.push_back(DecodeRecordEntry(r));
        }
    } else {
        return std::nullopt;
    }
    if (!r.AtEnd()) return std::nullopt;
    return s;
}

std::string EncodeStatistics(const std::vector<StatisticsRow>& rows) {
    FieldWriter w;
    w.Number(static_cast<long long>(rows.size()), 10);
    for (const auto& x : rows)
        for (const auto* f : {&x.name, &x.incomingCount, &x.incomingTime, &x.outgoingCount, &x.outgoingTime,
                              &x.allCount, &x.allTime})
            w.Text(*f, 20);
    return w.Take();
}

std::optional<std::vector<StatisticsRow>> DecodeStatistics(std::string_view reply) {
    FieldReader r(reply);
    const long long bound = static_cast<long long>(reply.size() / 140);
    auto rows = ReadCounted<StatisticsRow>(r, bound, [](FieldReader& f) {
        StatisticsRow x;
        for (auto* field : {&x.name, &x.incomingCount, &x.incomingTime, &x.outgoingCount, &x.outgoingTime,
                            &x.allCount, &x.allTime})
            *field = f.Text(20);
        return x;
    });
    if (!r.AtEnd()) return std::nullopt;
    return rows;
}

std::string EncodeDeviceStates(const DeviceStates& s) {
    FieldWriter w;
    w.Raw(LetterField('h'));
    auto group = [&](const std::vector<DeviceState>& list, bool quality, bool sync) {
        w.Number(static_cast<long long>(list.size()), 10);
        for (const auto& d : list) {
            w.Text(d.serial, 16);
            w.Flag(d.on);
            if (quality) w.Number(d.quality, 3);
            if (sync) w.Text(d.syncMark, 1);
        }
    };
    group(s.kt, true, false);
    group(s.km, true, false);
    group(s.ks, true, true);
    group(s.kvo, false, false);
    return w.Take();
}

std::optional<DeviceStates> DecodeDeviceStates(std::string_view afterLetter) {
    FieldReader r(afterLetter);
    DeviceStates s;
    auto group = [&](bool quality, bool sync) {
        return ReadCounted<DeviceState>(r, Limits::kDevices, [&](FieldReader& f) {
            DeviceState d;
            d.serial = f.Text(16);
            d.on = f.Flag();
            if (quality) d.quality = static_cast<int>(f.Bounded(3, 0, 255));
            if (sync) d.syncMark = f.Text(1);
            return d;
        });
    };
    s.kt = group(true, false);
    s.km = group(true, false);
    s.ks = group(true, true);
    s.kvo = group(false, false);
    if (!r.AtEnd()) return std::nullopt;
    return s;
}

std::optional<std::string> EncodeDeviceParams(const DeviceParams& p) {
    const std::string& id = p.unit.deviceId;
    const char family = id.size() >= 9 ? id[8] : '\0';
    FieldWriter w;
    w.Raw(LetterField('z'));
    if (family == 'V' || family == '1') {
        EncodeKvoDevice(w, p.unit);
        return w.Take();
    }
    if (family != 'M' && family != 'S' && family != 'T') return std::nullopt;
    const auto& n = p.unit.net;
    for (const auto* t : {&id, &n.deviceIp, &n.receiverMac, &n.receiverIp}) w.Text(*t, 30);
    w.Number(n.transferMode, 2);
    w.Text(n.srcPort, 30);
    w.Text(n.dstPort, 30);
    if (family != 'M') w.Number(p.e1LineLengths, 2);
    return w.Take();
}

std::optional<DeviceParams> DecodeDeviceParams(std::string_view afterLetter) {
    FieldReader r(afterLetter);
    const std::string id = r.Peek(30);
    const char family = id.size() >= 9 ? id[8] : '\0';
    DeviceParams p;
    if (family == 'V' || family == '1') {
        p.unit = DecodeKvoDevice(r);
    } else if (family == 'M' || family == 'S' || family == 'T') {
        auto& n = p.unit.net;
        p.unit.deviceId = r.Text(30);
        n.deviceIp = r.Text(30);
        n.receiverMac = r.Text(30);
        n.receiverIp = r.Text(30);
        n.transferMode = static_cast<int>(r.Bounded(2, -9, 99));
        n.srcPort = r.Text(30);
        n.dstPort = r.Text(30);
        if (family != 'M') p.e1LineLengths = static_cast<int>(r.Bounded(2, -9, 99));
    } else {
        return std::nullopt;
    }
    if (!r.AtEnd()) return std::nullopt;
    return p;
}

}  // namespace shared::console
