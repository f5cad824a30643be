// The bytes a simulated unit sends, and what it does with the bytes it is
// sent. Each family's stream generator plugs in here: it is one line of the
// table in Families.cpp. A family without a generator yet sends its fill
// byte and ignores what it is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Timeline.h"

namespace sim {

class UnitStream {
  public:
    virtual ~UnitStream() = default;
    // Appends the next `n` bytes the unit sends to `out`. The unit's rate
    // paces the calls: at `rate` bytes per second, `n` bytes are that much
    // of the unit's time.
    virtual void Produce(std::size_t n, std::vector<std::uint8_t>& out) = 0;
    // Bytes the service wrote to the unit (settings commands, queries, ...).
    virtual void Receive(std::span<const std::uint8_t> bytes) { (void)bytes; }
    // The service reset the unit.
    virtual void Reset() {}
    // A script's "say" step for this unit (for example a call on a line).
    // False with `error` set when the stream does not know the words.
    virtual bool Command(const std::vector<std::string>& words, std::string* error);
    // The unit's byte rate now, for a family whose rate follows what it
    // sends; 0: the unit's `rate`.
    virtual double BytesPerSecond() const { return 0; }
    // What the unit kept of the bytes it was sent, by channel (a family
    // that keeps nothing: empty). KM4: channel 0 the announcement packets'
    // counters, 1..4 the announcement bytes played into each line.
    virtual std::vector<std::uint8_t> Kept(int channel) const {
        (void)channel;
        return {};
    }
};

// The Produce of a family whose generator fills a span: appends the next
// `n` bytes of `stream` (anything with Fill(std::span<std::uint8_t>)) to `out`.
template <class Stream>
void AppendFilled(Stream& stream, std::size_t n, std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    out.resize(at + n);
    stream.Fill(std::span(out).subspan(at));
}

// A generator of one family's stream.
using StreamMaker = std::unique_ptr<UnitStream> (*)(const UnitSpec& unitSpec);

// The stream of a unit: its family's generator, or the fill stream.
std::unique_ptr<UnitStream> MakeUnitStream(const UnitSpec& unitSpec);
bool IsKnownFamily(std::string_view family);

// Sends `unitSpec.fill` for ever.
class FillStream : public UnitStream {
  public:
    explicit FillStream(std::uint8_t fill) : fill_(fill) {}
    void Produce(std::size_t n, std::vector<std::uint8_t>& out) override { out.insert(out.end(), n, fill_); }

  private:
    std::uint8_t fill_;
};

}  // namespace sim
