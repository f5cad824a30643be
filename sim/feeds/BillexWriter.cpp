#include "sim/feeds/BillexWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/Files.h"
#include "shared/FdIo.h"
#include "shared/Text.h"

namespace sim {
namespace {

shared::DateTime Today() {
    return shared::DateTime::FromUnixMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
}

}  // namespace

BillexWriter::BillexWriter(std::string folder, std::string tableName)
    : folder_(std::move(folder)), tablePath_(folder_ + "/" + tableName) {}

BillexWriter::~BillexWriter() {
    Close();
}

void BillexWriter::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool BillexWriter::Open() {
    if (fd_ >= 0) return true;
    fd_ = ::open(tablePath_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return false;
    std::string header(shared::kDbfHeaderSize, '\0');
    if (!shared::ReadAll(fd_, header.data(), header.size())) return false;
    const auto h = shared::ParseDbfHeader(header);
    if (!h) return false;
    count_ = h->recordCount;
    return true;
}

bool BillexWriter::Create(const std::vector<shared::BillingRecord>& records) {
    Close();
    if (!platform::WriteFileAtomic(tablePath_, shared::EncodeCallsDbf(records, Today(), endMark_))) return false;
    return Open();
}

bool BillexWriter::AppendPart(const shared::BillingRecord& record, std::size_t bytes) {
    if (!Open()) return false;
    const auto h = shared::ParseDbfHeader(shared::EncodeDbfHeader(count_, Today()));
    const std::string b = shared::EncodeBillingRecord(record).substr(0, bytes);
    return shared::PWriteAll(fd_, b.data(), b.size(), static_cast<off_t>(shared::RecordOffset(*h, count_)));
}

bool BillexWriter::Append(const std::vector<shared::BillingRecord>& records) {
    if (!Open()) return false;
    const auto h = shared::ParseDbfHeader(shared::EncodeDbfHeader(count_, Today()));
    std::string bytes;
    for (const auto& r : records) bytes += shared::EncodeBillingRecord(r);
    if (endMark_) bytes += shared::kDbfEndMark;
    if (!shared::PWriteAll(fd_, bytes.data(), bytes.size(), static_cast<off_t>(shared::RecordOffset(*h, count_))))
        return false;
    count_ += static_cast<std::uint32_t>(records.size());
    // The count and the date of the last update, in place.
    const std::string header = shared::EncodeDbfHeader(count_, Today()).substr(0, 8);
    return shared::PWriteAll(fd_, header.data() + 1, 7, 1);
}

bool BillexWriter::AppendPbxText(const std::string& bytes) {
    const int fd = ::open(PbxPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = shared::WriteAll(fd, bytes.data(), bytes.size());
    ::close(fd);
    return ok;
}

bool BillexWriter::AppendPbxLine(const shared::PbxCall& call) {
    return AppendPbxText(shared::EncodePbxCollectLine(call));
}

shared::BillingRecord SampleBillingRecord(int serial, const std::string& co, const std::string& ext,
                                          const std::string& number, bool incoming, const std::string& callerId) {
    shared::BillingRecord r;
    r.date = "20240305";
    r.co = co;
    r.ext = ext;
    r.number = number;
    r.incoming = incoming;
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", serial / 60 % 24, serial % 60);
    r.time = time;
    r.duration = std::to_string(serial % 100000);
    r.callerId = callerId;
    return r;
}

}  // namespace sim

namespace sim {

shared::BillingRecord BillexSim::Next(const std::string& co, const std::string& ext, const std::string& number,
                                      bool incoming, const std::string& callerId) {
    return SampleBillingRecord(++serial_, co, ext, number, incoming, callerId);
}

bool BillexSim::Step(const std::vector<std::string>& w, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    const std::string& m = w[0];
    const auto n = w.size();
    long long v = 0;
    auto direction = [&](const std::string& word, bool& incoming) {
        if (word != "in" && word != "out") return false;
        incoming = word == "in";
        return true;
    };
    bool incoming = false;
    if ((m == "create" || m == "rewrite") && n == 2 && shared::ParseInt(w[1], v) && v >= 0) {
        std::vector<shared::BillingRecord> records;
        for (long long i = 0; i < v; ++i) records.push_back(Next("900", "900", "0", false, ""));
        return writer_.Create(records) || fail("cannot write " + writer_.TablePath());
    }
    if (m == "append" && (n == 5 || n == 6) && direction(w[4], incoming))
        return writer_.Append({Next(w[1], w[2], w[3], incoming, n == 6 ? w[5] : "")}) ||
               fail("cannot append to " + writer_.TablePath());
    if (m == "appendmany" && n == 4 && shared::ParseInt(w[1], v) && v > 0) {
        std::vector<shared::BillingRecord> records;
        for (long long i = 0; i < v; ++i) records.push_back(Next(w[2], w[3], std::to_string(i), false, ""));
        return writer_.Append(records) || fail("cannot append to " + writer_.TablePath());
    }
    if (m == "half" && n == 6 && direction(w[4], incoming) && shared::ParseInt(w[5], v) && v >= 0) {
        half_ = Next(w[1], w[2], w[3], incoming, "");
        return writer_.AppendPart(*half_, static_cast<std::size_t>(v)) || fail("cannot write");
    }
    if (m == "finish" && n == 1) {
        if (!half_) return fail("no half-written call");
        const auto r = *half_;
        half_.reset();
        return writer_.Append({r}) || fail("cannot append");
    }
    if (m == "endmark" && n == 2 && (w[1] == "on" || w[1] == "off")) {
        writer_.SetEndMark(w[1] == "on");
        return true;
    }
    if (m == "close" && n == 1) {
        writer_.Close();
        return true;
    }
    if (m == "pbx" && n == 4)
        return writer_.AppendPbxLine({shared::DateTime{}, w[2], w[1], w[3], 60}) || fail("cannot write the log");
    if (m == "pbxhalf" && n == 5 && shared::ParseInt(w[4], v) && v >= 0) {
        const std::string line = shared::EncodePbxCollectLine({shared::DateTime{}, w[2], w[1], w[3], 60});
        const std::size_t cut = std::min<std::size_t>(static_cast<std::size_t>(v), line.size());
        pbxRest_ = line.substr(cut);
        return writer_.AppendPbxText(line.substr(0, cut)) || fail("cannot write the log");
    }
    if (m == "pbxfinish" && n == 1) {
        const std::string rest = std::move(pbxRest_);
        pbxRest_.clear();
        return writer_.AppendPbxText(rest) || fail("cannot write the log");
    }
    return fail("unknown step or wrong words: " + m);
}

}  // namespace sim
