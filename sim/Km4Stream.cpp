#include "sim/Km4Stream.h"

#include <algorithm>

namespace sim {

void Km4Stream::Script(int line, std::vector<KmPart> parts) {
    if (line < 1 || line > 4) return;
    Line& l = lines_[static_cast<std::size_t>(line - 1)];
    l.parts = std::move(parts);
    l.part = 0;
    l.pos = 0;
}

bool Km4Stream::Done() const {
    return std::all_of(lines_.begin(), lines_.end(), [](const Line& l) { return l.part >= l.parts.size(); });
}

std::uint8_t Km4Stream::NextSample(Line& l) {
    std::uint8_t s = kIdle;
    if (l.part < l.parts.size()) {
        const KmPart& p = l.parts[l.part];
        if (p.active) s = std::clamp(p.audio.empty() ? std::uint8_t{128} : p.audio[l.pos % p.audio.size()], kLowest,
                                     kHighest);
        if (++l.pos >= p.samples) {
            ++l.part;
            l.pos = 0;
        }
    }
    return s;
}

std::array<std::uint8_t, Km4Stream::kBlock> Km4Stream::NextBlock() {
    std::array<std::uint8_t, kBlock> block{};
    for (std::size_t g = 0; g < kBlock / 4; ++g)
        for (std::size_t j = 0; j < 4; ++j) block[4 * g + j] = NextSample(lines_[j]);
    return block;
}

void Km4Stream::Fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (pendingPos_ >= pending_.size()) {
            pending_.assign(std::begin(kMarker), std::end(kMarker));
            const auto block = NextBlock();
            pending_.insert(pending_.end(), block.begin(), block.end());
            pendingPos_ = 0;
        }
        const std::size_t n = std::min(out.size() - done, pending_.size() - pendingPos_);
        std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingPos_), n,
                    out.begin() + static_cast<std::ptrdiff_t>(done));
        pendingPos_ += n;
        done += n;
    }
}

bool Km4Stream::Announcement(std::span<const std::uint8_t> bytes) {
    constexpr std::uint8_t kStart[] = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x56};
    if (bytes.size() != 169 || !std::equal(std::begin(kStart), std::end(kStart), bytes.begin())) return false;
    return AnnouncementBody(bytes.subspan(7));
}

bool Km4Stream::AnnouncementBody(std::span<const std::uint8_t> body) {
    if (body.size() != 2 + kBlock) return false;
    counters_.push_back(body[0]);
    for (std::size_t j = 0; j < 4; ++j) {
        std::array<std::uint8_t, 40> part{};
        for (std::size_t p = 0; p < 40; ++p) part[p] = body[2 + 4 * p + j];
        if (std::any_of(part.begin(), part.end(), [](std::uint8_t b) { return b != 0; }))
            played_[j].insert(played_[j].end(), part.begin(), part.end());
    }
    return true;
}

const std::vector<std::uint8_t>& Km4Stream::Played(int line) const {
    static const std::vector<std::uint8_t> none;
    return line < 1 || line > 4 ? none : played_[static_cast<std::size_t>(line - 1)];
}

void Km4UnitStream::Produce(std::size_t n, std::vector<std::uint8_t>& out) {
    AppendFilled(stream_, n, out);
}

bool Km4UnitStream::Command(const std::vector<std::string>& words, std::string* error) {
    int line = 0;
    std::vector<KmPart> parts;
    if (!ParseKmLineStep(words, "KM4", line, parts, error)) return false;
    stream_.Script(line, std::move(parts));
    return true;
}

std::vector<std::uint8_t> Km4UnitStream::Kept(int channel) const {
    return channel == 0 ? stream_.Counters() : stream_.Played(channel);
}

std::unique_ptr<UnitStream> MakeKm4Stream(const UnitSpec&) {
    return std::make_unique<Km4UnitStream>();
}

std::vector<std::uint8_t> Km4EthernetFrame(const std::array<std::uint8_t, 4>& source,
                                           const std::array<std::uint8_t, 4>& destination,
                                           std::span<const std::uint8_t> block) {
    std::vector<std::uint8_t> f(44, 0);
    for (int i = 0; i < 6; ++i) f[static_cast<std::size_t>(i)] = 0xFF;  // to the receiver
    f[12] = 0x08;                                                         // IPv4
    f[14] = 0x45;
    const std::size_t ipLength = 20 + 8 + 2 + block.size();
    f[16] = static_cast<std::uint8_t>(ipLength >> 8);
    f[17] = static_cast<std::uint8_t>(ipLength);
    f[22] = 64;
    f[23] = 17;  // UDP
    std::copy(source.begin(), source.end(), f.begin() + 26);
    std::copy(destination.begin(), destination.end(), f.begin() + 30);
    f[34] = 0x15;  // ports 5520 -> 5521
    f[35] = 0x90;
    f[36] = 0x15;
    f[37] = 0x91;
    const std::size_t udpLength = 8 + 2 + block.size();
    f[38] = static_cast<std::uint8_t>(udpLength >> 8);
    f[39] = static_cast<std::uint8_t>(udpLength);
    f.insert(f.end(), block.begin(), block.end());
    return f;
}

}  // namespace sim
