// Fuzz target for the CTI event files and the pairing of their legs. The
// first bytes are read as one event file's content; the rest as a sequence
// of events of five bytes each (kind, party, call id, the two numbers, and
// the time passed), drawn from parties and numbers that pair, with small
// table limits so the caps are reached. Nothing may crash, every table stays
// within its limit and every call moved has the line of its key.
#include <cstdint>
#include <string>
#include <string_view>

#include "manager/CtiPairing.h"
#include "shared/CtiEventFile.h"

namespace {

const char* const kParties[] = {"C101", "CO12", "co7", "CODCS1234567 9", "Dxyz55", "D1", "G600", "g1",
                                "EXT101", "EXT202", "Ext0303", "E1", "DC12", "X"};
const char* const kNumbers[] = {"", "812", "0101", "D55", "777 ext", "-5", "99999999999999999999", "0"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t head = size < shared::kCtiEventSize ? size : shared::kCtiEventSize;
    for (const auto kind : {shared::CtiEventKind::Call, shared::CtiEventKind::Del})
        if (const auto e = shared::ParseCtiEvent(kind, bytes.substr(0, head))) {
            const auto again = shared::ParseCtiEvent(kind, shared::EncodeCtiEvent(e->fields));
            if (!again) __builtin_trap();
        }

    manager::CtiLimits limits;
    limits.legs = limits.parties = limits.groupIds = limits.pending = 8;
    limits.pendingMaxAgeMs = 60000;
    manager::CtiPairing pairing(limits);
    std::uint32_t tick = 4294960000u;
    static const shared::CtiEventKind kinds[] = {shared::CtiEventKind::Call, shared::CtiEventKind::Call,
                                                 shared::CtiEventKind::Del, shared::CtiEventKind::ChangeId,
                                                 shared::CtiEventKind::State};
    for (std::size_t at = 0; at + 5 <= size; at += 5) {
        const auto* b = data + at;
        shared::CtiEvent e;
        e.kind = kinds[b[0] % 5];
        e.fields = {kParties[b[1] % 14], std::to_string(b[2] % 4), kNumbers[b[3] % 8], kNumbers[b[4] % 8]};
        if (e.kind == shared::CtiEventKind::ChangeId) e.fields[2] = std::to_string(b[3] % 4);
        tick += static_cast<std::uint32_t>(b[0] >> 3) * 250;
        const auto out = pairing.Apply(e, tick);
        for (const auto& m : out.moved)
            if (m.co != manager::CtiLineOfKey(m.key)) __builtin_trap();
        if (pairing.Legs().size() > limits.legs || pairing.Pending().size() > limits.pending ||
            pairing.IncomingParties().size() > limits.parties || pairing.OutgoingParties().size() > limits.parties ||
            pairing.GroupCallIds().size() > limits.groupIds)
            __builtin_trap();
    }
    return 0;
}
