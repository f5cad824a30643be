// The USB reader of one KTS unit: the configuration exchange at every pass
// (a read-back first), then 640-byte reads fed to the reader's own KTS
// object while the unit is not in Ethernet mode. A unit in Ethernet mode
// sends nothing over USB; its reader's zero-read pause ends as soon as a
// request for the unit comes, so it is still configured at once.
#pragma once

#include <cstdint>
#include <stop_token>

namespace service {

class UsbReader;

class GetKTSThread {
  public:
    static constexpr std::uint32_t kBlockSize = 640;
    static constexpr std::uint32_t kExchangeReadSize = 40000;
    static constexpr std::uint32_t kZeroReadPauseMs = 10000;

    static void Execute(UsbReader& reader, std::stop_token stop);
};

}  // namespace service
