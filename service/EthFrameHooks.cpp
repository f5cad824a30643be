#include "service/EthFrameHooks.h"

namespace service {

void EthFrameHooks::SetUnitFamily(char family, std::size_t blockBytes, UnitSink sink) {
    std::lock_guard lock(m_);
    for (auto& f : families_)
        if (f.family == family) {
            f.blockBytes = blockBytes;
            f.sink = std::move(sink);
            return;
        }
    families_.push_back({family, blockBytes, std::move(sink)});
}

void EthFrameHooks::AddDestinationWatcher(DestinationSink sink) {
    std::lock_guard lock(m_);
    watchers_.push_back(std::move(sink));
}

const EthFrameHooks::Family* EthFrameHooks::FamilyOf(char family) const {
    std::lock_guard lock(m_);
    for (const auto& f : families_)
        if (f.family == family) return &f;
    return nullptr;
}

void EthFrameHooks::ForEachDestinationWatcher(const shared::Ipv4Address& destination) const {
    // The lock is a leaf: a watcher takes its own locks, never this one.
    std::lock_guard lock(m_);
    for (const auto& w : watchers_) w(destination);
}

}  // namespace service
