// The body of the signalling parsers' fuzz targets: the input is read as
// one message, then as messages cut at every "\n\n" (so the table carries
// state from one to the next), each with and without the address trailer.
// The table must stay within its bound and hold no longer texts than the
// parsers let through.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "service/Signalling.h"

namespace parser_fuzz {

inline void Check(bool ok) {
    if (!ok) __builtin_trap();
}

template <class Parse>
int Run(Parse parse, const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    service::IpNumberTable table;
    std::uint32_t now = 0;
    parse(table, now, input);
    std::size_t from = 0;
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (data[i] != '\n' || data[i + 1] != '\n') continue;
        const auto message = input.subspan(from, i - from);
        parse(table, now += 1000, message);
        parse(table, now += 1000, service::WithAddressTrailer(message, 0x0A000001, 0x0A000002));
        from = i + 2;
    }
    parse(table, now, input.subspan(from));
    Check(table.entries.size() <= service::IpNumberTable::kMaxEntries);
    for (const auto& e : table.entries) {
        // A user is at most 40 cp1251 bytes, two UTF-8 bytes each at most;
        // a key is always set.
        Check(e.number.size() <= 2 * size + 15 && e.name.size() <= 2 * size);
        Check(e.port != 0 || e.address != 0);
    }
    return 0;
}

}  // namespace parser_fuzz
