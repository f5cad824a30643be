#include "service/KtFiles.h"

namespace service {

namespace {

std::vector<std::string> KtChannelCodes() {
    std::vector<std::string> codes;
    for (int k = 0; k < KtDecoder::kChannels; ++k) codes.push_back(std::to_string(KtDecoder::ChannelCode(k)));
    return codes;
}

}  // namespace

KtFiles::KtFiles(TForm1& hub, const void* owner, const std::string& serial)
    : KtFiles(hub, owner, serial, KtChannelCodes()) {}

KtFiles::KtFiles(TForm1& hub, const void* owner, const std::string& serial, const std::vector<std::string>& channels)
    : KtFiles(hub, owner, serial,
              {shared::WavHeaderForm::Long46, shared::WavFormat::ALawStereo(), kPlaceholderDataSize}, channels) {}

KtFiles::KtFiles(TForm1& hub, const void* owner, const std::string& serial, const CallRecording::Kind& kind,
                 const std::vector<std::string>& channels) {
    for (const auto& channel : channels)
        calls_.push_back(std::make_unique<CallRecording>(hub, owner, serial, channel, kind));
}

std::vector<std::string> KtFiles::NumberedChannels(int n) {
    std::vector<std::string> names;
    for (int k = 1; k <= n; ++k) names.push_back(std::to_string(k));
    return names;
}

KtCallFiles::Result KtFiles::Begin(int k, std::string& path) {
    CallRecording& call = *calls_[static_cast<std::size_t>(k)];
    const Result r = call.Start();
    path = call.Path();
    return r;
}

KtCallFiles::Result KtFiles::Append(int k, std::span<const std::uint8_t> first,
                                    std::span<const std::uint8_t> second) {
    CallRecording& call = *calls_[static_cast<std::size_t>(k)];
    if (second.empty()) return call.Append(first);
    joined_.assign(first.begin(), first.end());
    joined_.insert(joined_.end(), second.begin(), second.end());
    return call.Append(joined_);
}

void KtFiles::End(int k) {
    calls_[static_cast<std::size_t>(k)]->Finish();
}

}  // namespace service
