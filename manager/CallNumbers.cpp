#include "manager/CallNumbers.h"

#include "manager/TForm1.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"

namespace manager {

void LookUpIpNumber(TForm1& hub, const std::string& startText, const std::string& serial, const std::string& channel,
                    CallNumbers& out) {
    std::lock_guard numbers(hub.mutexGetNum);
    auto& table = hub.ipNumberTable;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->start != startText || it->serial != serial || it->line != channel) continue;
        out.extensions.push_back(shared::TrimCopy(it->number));
        if (it->state == "1") {
            out.number = "incoming";
            out.callerId = shared::TrimCopy(it->name);
        } else {
            out.number = shared::TrimCopy(it->name);
        }
        table.erase(it);
        return;
    }
}

void LookUpKmNumber(TForm1& hub, const std::string& serial, int channel, CallNumbers& out) {
    std::lock_guard numbers(hub.mutexGetNum);
    auto& table = hub.kmNumberTable;
    for (auto it = table.begin(); it != table.end(); ++it) {
        long long line = 0;
        // An entry whose line is no number belongs to no recording.
        if (it->serial != serial || !shared::ParseInt(it->line, line) || line != channel) continue;
        (it->incoming ? out.callerId : out.number) = it->number;
        table.erase(it);
        return;
    }
}

bool IsSyncByExt(TForm1& hub, const std::string& serial, std::stop_token stop) {
    const auto kind =
        serial.size() > 8 && serial[8] == 'S' ? shared::RegisterKind::KS : shared::RegisterKind::KM;
    const shared::RegisterFile file(hub.managerFolder, kind);
    const auto wanted = shared::Trim(serial);
    for (int attempt = 0; attempt < kSyncReadTries; ++attempt) {
        if (const auto records = file.ReadAll()) {
            for (const auto& record : *records)
                if (record.TrimmedSerial() == wanted) return record.NamingFlag() == '+';
            return false;
        }
        if (!hub.clock.SleepFor(10, stop)) return false;
    }
    hub.LogLine("Файл регистрации " + file.Path() + " не читается: линии устройства " + serial +
                " сопоставляются по CO");
    return false;
}

bool CorrelateCallInfo(TForm1& hub, const std::string& lineName, bool byExt, bool logging, CallNumbers& out,
                       std::stop_token stop) {
    // A recording without a line name belongs to no row.
    if (lineName.empty()) return true;
    const std::int64_t now = hub.clock.Now().ToUnixMs();
    auto keyOf = [byExt](const CallInfoRow& row) -> const std::string& { return byExt ? row.ext : row.co; };
    bool taken = false;     // a row closed the search
    bool incoming = false;  // an incoming trunk call is being collected
    bool used = false;
    for (int pass = 0; pass < kCorrelationPasses; ++pass) {
        {
            std::lock_guard numbers(hub.mutexGetNum);
            auto& rows = hub.callInfo.rows;
            // Rows are met newest first; each one used goes in front of those
            // used before in this pass, so both lists run oldest first.
            const std::size_t passStart = out.extensions.size();
            for (std::size_t i = rows.size(); i-- > 0;) {
                const CallInfoRow& row = rows[i];
                if (keyOf(row) != lineName) continue;
                const std::int64_t age = now - row.addedAt.ToUnixMs();
                if (!taken && (age < kRowWindowSeconds * 1000 || incoming)) {
                    out.extensions.insert(out.extensions.begin() + static_cast<std::ptrdiff_t>(passStart),
                                          row.ext);
                    out.times.insert(out.times.begin() + static_cast<std::ptrdiff_t>(passStart), row.addedAt);
                    out.number = row.number;
                    out.callerId = row.callerId;
                    used = true;
                    if (row.direction != 1 || byExt)
                        taken = true;
                    else
                        incoming = true;
                }
                if (pass == kStaleRowPass || incoming || taken)
                    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // Nothing can change after the last pass, so it is not waited for.
        if (taken || pass + 1 == kCorrelationPasses) break;
        if (!hub.clock.SleepFor(kPassDelayMs, stop)) return false;
    }
    if (!used && logging) {
        const std::string label = byExt ? "EXT" : "CO";
        std::string text = "Нет новой записи с " + label + " " + lineName + ". Есть записи с " + label + ":";
        {
            std::lock_guard numbers(hub.mutexGetNum);
            const auto& rows = hub.callInfo.rows;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                text += keyOf(rows[i]);
                text += i + 1 < rows.size() ? "," : ".";
            }
        }
        hub.LogLine(text);
    }
    return true;
}

}  // namespace manager
