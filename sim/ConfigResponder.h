// The configuration side of a simulated unit that has one (KTS, KSS, KM4):
// it answers the 9-byte query with "ANS", its MAC and its DeviceBlock, and
// adopts the block of a settings command that carries its MAC. It can be
// told to refuse commands or to stay silent. The server places each answer
// in the unit's stream behind the bytes the unit has already buffered, as a
// unit that sends live audio does, and a unit in Ethernet mode (2) sends
// nothing else on USB.
//
// A KVO unit speaks its own form: the query 00 01 .. 07 "QUERY", the 53-byte
// settings (the same 8 lead bytes and its parameter block's first 45 bytes,
// which it adopts unless told to refuse), and the answer "ANS" with its
// block's first 241 bytes.
//
// Script command (say <serial> config ...):
//   config refuse | accept    ignore settings commands / adopt them again
//   config silent | answer    give no answer to queries / answer again
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/DeviceBlock.h"
#include "shared/EthUnit.h"
#include "shared/KvoParamBlock.h"
#include "sim/Timeline.h"

namespace sim {

// Families whose units answer the configuration query.
bool IsConfigurableFamily(std::string_view family);

class ConfigResponder {
  public:
    // The MAC, address and mode of the unit's script line, or defaults made
    // from its serial.
    explicit ConfigResponder(const UnitSpec& unitSpec);

    // Bytes the service wrote (in any pieces). Returns the answers due.
    std::vector<std::uint8_t> Receive(std::span<const std::uint8_t> bytes);
    // "config ..." words; false with `error` for others.
    bool Command(const std::vector<std::string>& words, std::string* error);

    const shared::DeviceBlock& Block() const { return block_; }
    const shared::KvoParamBlock& KvoBlock() const { return kvoBlock_; }
    const shared::MacAddress& Mac() const { return mac_; }
    // In Ethernet mode the unit sends only its answers over USB.
    bool SilentOnUsb() const { return block_.transferMode == 2; }
    int Queries() const { return queries_; }
    int Adopted() const { return adopted_; }

  private:
    std::vector<std::uint8_t> ReceiveKvo();

    bool kvo_ = false;
    shared::KvoParamBlock kvoBlock_;  // a KVO unit's settings
    shared::MacAddress mac_{};
    shared::DeviceBlock block_;
    bool refuse_ = false;
    bool silent_ = false;
    int queries_ = 0;
    int adopted_ = 0;
    std::vector<std::uint8_t> pending_;  // written bytes not yet a whole query or command
};

}  // namespace sim
