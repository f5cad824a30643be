#include "manager/BillexTh.h"

#include <algorithm>
#include <cctype>

#include "manager/TForm1.h"
#include "platform/Files.h"
#include "platform/TextLog.h"
#include "shared/Text.h"

namespace manager {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const std::string kCallsLower = Lower(shared::kCallsDbfName);
const std::string kPbxLower = Lower(shared::kPbxCollectName);

}  // namespace

BillexTh::BillexTh(TForm1& hub, std::string billexFolder, BillexOptions options)
    : hub_(hub),
      folder_(shared::TrimCopy(billexFolder)),
      // The listing when the watch begins reads again what was added since
      // the start's look (only that is pushed).
      feed_(folder_, {.listAtStart = true, .everyWrite = true, .pollMs = options.pollMs, .retryMs = options.retryMs},
            hub.clock) {}

std::string BillexTh::PathOf(const std::string& name) const {
    return folder_ + "/" + name;
}

// The name the table has in the folder: its own spelling when there, else
// the first name equal to it but for case.
std::string BillexTh::CallsDbfName() const {
    std::string found = shared::kCallsDbfName;
    bool exact = false, other = false;
    for (const auto& e : platform::ListFolder(folder_)) {
        if (e.name == shared::kCallsDbfName) exact = true;
        if (!other && Lower(e.name) == kCallsLower) {
            other = true;
            found = e.name;
        }
    }
    return exact ? std::string(shared::kCallsDbfName) : found;
}

void BillexTh::Execute(std::stop_token stop) {
    hub_.AppendManagerLog(shared::FormatDateTime(hub_.clock.Now()) + " Старт BillexTh ");
    // Where the files stand now: nothing of them is imported.
    ReadBillingRecords(CallsDbfName(), 1, false, stop);
    for (const auto& e : platform::ListFolder(folder_))
        if (Lower(e.name) == kPbxLower) ReadPbxCollectTail(e.name, false, stop);
    pbx_.known = true;  // also when missing: a log that appears later is new
    feed_.Run(
        stop, [&](const std::string& name) { HandleBillingChange(name, stop); },
        [&](const std::string& why) {
            if (!why.empty()) platform::Diag("billing import: " + why);
        });
}

void BillexTh::HandleBillingChange(const std::string& name, std::stop_token stop) {
    // Compared without case, opened as notified.
    const std::string lower = Lower(name);
    if (lower == kCallsLower)
        ReadBillingRecords(name, kBillingLookBack, true, stop);
    else if (lower == kPbxLower)
        ReadPbxCollectTail(name, true, stop);
}

void BillexTh::LogAccessError(const std::string& path, bool exists) {
    hub_.AppendManagerLog(shared::FormatDateTime(hub_.clock.Now()) + " Ошибка доступа к файлу " + path +
                          (exists ? ". Файл существует." : ". Файл не существует."));
}

void BillexTh::ReadBillingRecords(const std::string& name, int lookBack, bool push, std::stop_token stop) {
    const platform::OutsideFile file(folder_, name);
    if (!file.Ok()) {
        LogAccessError(PathOf(name), file.status() != platform::OutsideFile::Status::Missing);
        return;
    }
    const auto header = shared::ParseDbfHeader(file.ReadAt(0, shared::kDbfHeaderSize));
    if (!header) return;  // not written yet
    if (header->recordLength != shared::kBillingRecordSize) {
        if (!notBillingLogged_)
            hub_.LogLine("Файл " + PathOf(name) + " не является таблицей вызовов Billex: длина записи " +
                         std::to_string(header->recordLength) + " байт вместо " +
                         std::to_string(shared::kBillingRecordSize) + "; вызовы из него не загружаются");
        notBillingLogged_ = true;
        return;
    }
    notBillingLogged_ = false;

    // The size after the header: the count read is never ahead of it.
    std::uint64_t records = shared::WholeRecords(*header, file.CurrentSize());
    auto recordAt = [&](std::uint64_t i) {
        return file.ReadAt(shared::RecordOffset(*header, i), shared::kBillingRecordSize);
    };
    const bool sameFile = calls_.known && calls_.device == file.Device() && calls_.inode == file.Inode();
    // A slot whose first byte is not yet a deletion flag is not yet a record.
    while (records > (sameFile ? calls_.records : 0)) {
        const auto bytes = recordAt(records - 1);
        if (bytes.size() == shared::kBillingRecordSize && shared::RecordWritten(bytes)) break;
        --records;
    }

    bool rewritten = calls_.known && !sameFile;
    if (sameFile && records < calls_.records) rewritten = true;
    if (sameFile && !rewritten && calls_.records > 0 &&
        shared::ParseBillingRecord(recordAt(calls_.records - 1)).Key() != calls_.lastKey)
        rewritten = true;

    const bool baseline = !push || !calls_.known || rewritten;
    if (rewritten)
        hub_.LogLine("Файл " + PathOf(name) +
                     " переписан или сжат: вызовы, что в нём есть, не загружаются; загружаются добавленные после");
    if (!baseline && records > calls_.records) {
        const std::uint64_t added = records - calls_.records;
        const std::uint64_t take = std::min<std::uint64_t>(added, static_cast<std::uint64_t>(std::max(lookBack, 0)));
        for (std::uint64_t k = 0; k < take; ++k) {
            const auto r = shared::ParseBillingRecord(recordAt(records - 1 - k));
            Push({r.number, r.ext, r.callerId, r.co, r.incoming ? 1 : 0, hub_.clock.Now()}, stop);
        }
    }
    calls_.known = true;
    calls_.device = file.Device();
    calls_.inode = file.Inode();
    calls_.records = records;
    calls_.lastKey = records ? shared::ParseBillingRecord(recordAt(records - 1)).Key() : shared::BillingKey{};
}

void BillexTh::ReadPbxCollectTail(const std::string& name, bool push, std::stop_token stop) {
    const platform::OutsideFile file(folder_, name);
    if (!file.Ok()) return;
    const std::uint64_t size = file.Size();
    if (pbx_.known && pbx_.device == file.Device() && pbx_.inode == file.Inode() && pbx_.size == size) return;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, shared::kPbxTailBytes));
    const std::string tail = file.ReadAt(size - n, n);
    if (tail.size() != n) return;
    // A line still being written is taken when its line end is there.
    if (push && (tail.empty() || tail.back() != '\n')) return;
    pbx_ = {true, file.Device(), file.Inode(), size};
    if (!push) return;
    const auto fields = shared::ParsePbxCollectTail(tail);
    if (!Push({"", fields.ext, "", fields.co, 0, hub_.clock.Now()}, stop)) return;
    hub_.AppendManagerLog(shared::FormatDateTime(hub_.clock.Now()) + " " + fields.co + " " + fields.ext + " " + " ");
}

bool BillexTh::Push(CallInfoRow row, std::stop_token stop) {
    std::lock_guard lock(hub_.mutexGetNum);
    if (stop.stop_requested()) return false;
    hub_.callInfo.Append(std::move(row));
    if (hub_.callInfo.rows.size() > kCallInfoMaxRows) hub_.callInfo.rows.erase(hub_.callInfo.rows.begin());
    return true;
}

}  // namespace manager
