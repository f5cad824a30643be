#include "service/KTS.h"

#include "service/TForm1.h"

namespace service {

KTS::KTS(TForm1& hub, const void* owner, std::string s)
    : serial(std::move(s)), hub_(hub),
      steps_(ReadKtCountFile(hub.managerFolder, [this](std::string_view line) { hub_.WriteLog(serial, line); })),
      files_(hub, owner ? owner : this, serial),
      decoder_(std::make_unique<KtDecoder>(steps_, files_,
                                           [this](std::string_view line) { hub_.WriteLog(serial, line); })) {}

KTS::~KTS() = default;

void KTS::HandleBlock(std::span<const std::uint8_t> block) {
    if (block.size() != kBlockSize) return;
    std::lock_guard lock(m_);
    decoder_->HandleBlock(block);
}

void KTS::FlushAll() {
    std::lock_guard lock(m_);
    decoder_->FlushAll();
}

void KTS::FinishCalls() {
    std::lock_guard lock(m_);
    decoder_->FlushAll();
    bool finished = false;
    for (int k = 0; k < KtDecoder::kChannels; ++k)
        if (decoder_->Channel(k).recording) {
            files_.End(k);
            finished = true;
        }
    if (!finished) return;
    // The stream starts afresh when the unit is heard again.
    decoder_ = std::make_unique<KtDecoder>(steps_, files_,
                                           [this](std::string_view line) { hub_.WriteLog(serial, line); });
}

}  // namespace service
