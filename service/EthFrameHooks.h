// Where the frame dispatch of the Ethernet capture hands what it recognised:
// the family objects of the units that send their own frames (one sink per
// family letter, the serial's 9th character) and the watchers of frames by
// destination address (the announcement senders' acknowledgements). Each
// family registers its sink on the hub once, before the capture starts;
// sinks are kept for the life of the hub and called on the capture thread
// only, with no hub lock held.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "shared/EthUnit.h"

namespace service {

class EthFrameHooks {
  public:
    // `data`: the frame from offset 44 (the unit's audio after its two
    // leading payload bytes); exactly `blockBytes` of it when that is not 0
    // (a shorter frame is dropped before the sink), else all that follows.
    using UnitSink = std::function<void(const std::string& serial, std::span<const std::uint8_t> data)>;
    // Every frame that is no unit audio, with its destination address.
    using DestinationSink = std::function<void(const shared::Ipv4Address& destination)>;

    // A second sink for the same family replaces the first.
    void SetUnitFamily(char family, std::size_t blockBytes, UnitSink sink);
    void AddDestinationWatcher(DestinationSink sink);

    struct Family {
        char family;
        std::size_t blockBytes;
        UnitSink sink;
    };
    // The family's sink, nullptr when none is registered. The pointer stays
    // valid for the life of the hooks.
    const Family* FamilyOf(char family) const;
    void ForEachDestinationWatcher(const shared::Ipv4Address& destination) const;

  private:
    mutable std::mutex m_;
    std::list<Family> families_;
    std::list<DestinationSink> watchers_;
};

}  // namespace service
