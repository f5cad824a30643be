// Fuzz target for the readers of the billing program's files: any bytes as
// a call table (header, whole records, each record's fields) and as the
// tail of the PBX log. Nothing may crash or read out of bounds, and a
// record's fields written back read the same.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "shared/BillexFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto header = shared::ParseDbfHeader(bytes)) {
        const std::uint64_t whole = shared::WholeRecords(*header, bytes.size());
        if (whole && shared::RecordOffset(*header, whole - 1) + header->recordLength > bytes.size()) __builtin_trap();
        for (std::uint64_t i = 0; i < std::min<std::uint64_t>(whole, 64); ++i) {
            const auto at = shared::RecordOffset(*header, i);
            const auto record = shared::ParseBillingRecord(bytes.substr(at, header->recordLength));
            auto again = shared::ParseBillingRecord(shared::EncodeBillingRecord(record));
            again.deletion = record.deletion;
            if (!(again == record)) __builtin_trap();
            if (!(record.Key() == again.Key())) __builtin_trap();
        }
    }
    shared::ParseBillingRecord(bytes);
    const auto tail = bytes.size() > shared::kPbxTailBytes ? bytes.substr(bytes.size() - shared::kPbxTailBytes) : bytes;
    shared::ParsePbxCollectTail(tail);
    return 0;
}
