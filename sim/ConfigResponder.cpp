#include "sim/ConfigResponder.h"

#include <algorithm>

#include "shared/ConfigAnswer.h"
#include "shared/DeviceCommand.h"
#include "shared/Text.h"

namespace sim {
namespace {

constexpr std::string_view kConfigurable[] = {"kts", "kss", "km4", "kvo"};
constexpr std::uint8_t kLead[] = {6, 5, 4, 3, 2, 1};

// The number in the serial's last four characters, 0 when they are not digits.
unsigned SerialNumber(std::string_view serial) {
    unsigned n = 0;
    for (char c : serial.substr(serial.size() > 4 ? serial.size() - 4 : 0)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

}  // namespace

bool IsConfigurableFamily(std::string_view family) {
    return std::find(std::begin(kConfigurable), std::end(kConfigurable), family) != std::end(kConfigurable);
}

ConfigResponder::ConfigResponder(const UnitSpec& unitSpec) {
    const unsigned n = SerialNumber(unitSpec.serial);
    // The default MAC holds the marker's letters, as a real one may.
    mac_ = {0x02, 'A', 'N', 'S', static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    if (unitSpec.mac.size() == 12) {
        for (std::size_t i = 0; i < 6; ++i) {
            const int hi = shared::HexDigit(unitSpec.mac[2 * i]), lo = shared::HexDigit(unitSpec.mac[2 * i + 1]);
            if (hi >= 0 && lo >= 0) mac_[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
    }
    block_.deviceIp = unitSpec.address.value_or(
        shared::Ipv4Address{192, 168, 0, static_cast<std::uint8_t>(n % 250 + 1)});
    block_.receiverMac = {0x00, 0x1B, 0x21, 0x41, 0x4E, 0x53};
    block_.receiverIp = {192, 168, 0, 250};
    block_.srcPort = 8080;
    block_.dstPort = 8080;
    block_.transferMode = unitSpec.mode;
    kvo_ = unitSpec.family == "kvo";
    kvoBlock_.deviceMac = mac_;
    kvoBlock_.deviceIp = block_.deviceIp;
    kvoBlock_.receiverMac = block_.receiverMac;
    kvoBlock_.receiverIp = block_.receiverIp;
    kvoBlock_.transferMode = unitSpec.mode;
    kvoBlock_.srcPort = 8080;
    kvoBlock_.dstPort = 8080;
    kvoBlock_.maxLength = 1500;
    for (std::size_t i = 0; i < kvoBlock_.lengthChecksums.size(); ++i)
        kvoBlock_.lengthChecksums[i] = static_cast<std::uint16_t>(0x1000 + i);
}

std::vector<std::uint8_t> ConfigResponder::ReceiveKvo() {
    constexpr std::uint8_t kKvoLead[] = {0, 1, 2, 3, 4, 5, 6, 7};
    constexpr std::size_t kQuery = 13, kCommand = 8 + shared::KvoParamBlock::kHeadSize, kAnswer = 241;
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < pending_.size()) {
        const auto rest = pending_.size() - i;
        if (!std::equal(std::begin(kKvoLead), std::begin(kKvoLead) + std::min<std::size_t>(rest, 8),
                        pending_.begin() + static_cast<std::ptrdiff_t>(i))) {
            ++i;
            continue;
        }
        if (rest < kQuery) break;
        const std::uint8_t* p = pending_.data() + i;
        if (std::string_view(reinterpret_cast<const char*>(p + 8), 5) == "QUERY") {
            ++queries_;
            if (!silent_) {
                const auto bytes = kvoBlock_.Bytes();
                out.insert(out.end(), {'A', 'N', 'S'});
                out.insert(out.end(), bytes.begin(), bytes.begin() + kAnswer);
            }
            i += kQuery;
            continue;
        }
        if (rest < kCommand) break;
        if (!refuse_) {
            auto bytes = kvoBlock_.Bytes();
            std::copy_n(p + 8, shared::KvoParamBlock::kHeadSize, bytes.begin());
            if (auto adopted = shared::KvoParamBlock::Parse(bytes)) {
                kvoBlock_ = *adopted;
                block_.transferMode = kvoBlock_.transferMode;
                block_.deviceIp = kvoBlock_.deviceIp;
                ++adopted_;
            }
        }
        i += kCommand;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
    if (pending_.size() > 256) pending_.clear();
    return out;
}

std::vector<std::uint8_t> ConfigResponder::Receive(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (kvo_) return ReceiveKvo();
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < pending_.size()) {
        const auto rest = pending_.size() - i;
        const bool lead = std::equal(std::begin(kLead), std::begin(kLead) + std::min<std::size_t>(rest, 6),
                                     pending_.begin() + i);
        if (!lead) {
            ++i;
            continue;
        }
        if (rest < 9) break;  // the rest may still come
        const std::uint8_t* p = pending_.data() + i;
        if (p[6] == 'Q' && p[7] == 'U' && p[8] == 'E') {
            ++queries_;
            if (!silent_) {
                const auto answer = shared::BuildConfigAnswer(mac_, block_);
                out.insert(out.end(), answer.begin(), answer.end());
            }
            i += 9;
        } else if (p[6] == 'P' && p[7] == 'R' && p[8] == 'O') {
            if (rest < shared::DeviceCommand::kSize) break;
            const auto command = shared::DeviceCommand::Parse(std::span(p, shared::DeviceCommand::kSize));
            if (!refuse_ && command->Mac() == mac_) {
                block_ = command->Block();
                ++adopted_;
            }
            i += shared::DeviceCommand::kSize;
        } else {
            ++i;
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
    if (pending_.size() > 256) pending_.clear();
    return out;
}

bool ConfigResponder::Command(const std::vector<std::string>& words, std::string* error) {
    if (words.size() == 2 && words[0] == "config") {
        const std::string& w = words[1];
        if (w == "refuse" || w == "accept") {
            refuse_ = w == "refuse";
            return true;
        }
        if (w == "silent" || w == "answer") {
            silent_ = w == "silent";
            return true;
        }
    }
    if (error) *error = "config takes refuse, accept, silent or answer";
    return false;
}

}  // namespace sim
