// The texts of a unit's network parameters and announcement messages, read
// from its settings file (named by its serial) and its announcement files in
// the manager folder, for the login reply's device lists and the
// device-parameter pushes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/ConsoleProtocol.h"

namespace server {

// KM4, KSS, KTS units (26-byte block). `e1LineLengths` is the option byte;
// it keeps the caller's value when the file cannot be read.
void ReadKSKTParams(const std::string& managerFolder, std::string_view serial, shared::console::NetworkTexts& net,
                    int& e1LineLengths);
// KM units: the network texts and the eight announcement slots.
void ReadKMParams(const std::string& managerFolder, std::string_view serial, shared::console::KmDeviceEntry& e);
// KVO and K1O units (200 / 52-byte block); 65535 reads as the empty text
// for a KVO unit and stays "65535" for a K1O unit.
void ReadKVOParams(const std::string& managerFolder, std::string_view serial, shared::console::KvoDeviceEntry& e);

// The texts of a settings file's bytes, used by the readers above.
std::string Ipv4Text(const std::uint8_t* four);
std::string MacText(const std::uint8_t* six);

}  // namespace server
