#include "sim/LineAudio.h"

#include <spandsp.h>

#include <algorithm>
#include <random>

namespace sim {

std::uint8_t LineSample(int linear) {
    const int v = kLineZero + (linear >= 0 ? (linear + 128) / 256 : -((-linear + 128) / 256));
    return static_cast<std::uint8_t>(std::clamp(v, 0, static_cast<int>(kLoudestLineSample)));
}

std::vector<std::uint8_t> LineSamples(std::span<const std::int16_t> linear) {
    std::vector<std::uint8_t> out(linear.size());
    std::transform(linear.begin(), linear.end(), out.begin(), [](std::int16_t s) { return LineSample(s); });
    return out;
}

std::vector<std::uint8_t> CallerIdBurst(CallerIdStandard standard, std::string_view number,
                                        std::string_view dateTime) {
    const bool bell = standard == CallerIdStandard::Bell202;
    adsi_tx_state_t* tx = adsi_tx_init(nullptr, bell ? ADSI_STANDARD_CLASS : ADSI_STANDARD_CLIP);
    // The usual seizure and mark lengths, one stop bit.
    adsi_tx_set_preamble(tx, 300, 180, 10, 1);
    std::uint8_t msg[256];
    const auto* date = reinterpret_cast<const std::uint8_t*>(dateTime.data());
    const auto* digits = reinterpret_cast<const std::uint8_t*>(number.data());
    int len = adsi_add_field(
        tx, msg, -1, static_cast<std::uint8_t>(bell ? int{CLASS_MDMF_CALLERID} : int{CLIP_MDMF_CALLERID}),
        nullptr, 0);
    len = adsi_add_field(tx, msg, len,
                         static_cast<std::uint8_t>(bell ? int{MCLASS_DATETIME} : int{CLIP_DATETIME}), date,
                         static_cast<int>(dateTime.size()));
    len = adsi_add_field(
        tx, msg, len, static_cast<std::uint8_t>(bell ? int{MCLASS_CALLER_NUMBER} : int{CLIP_CALLER_NUMBER}),
        digits, static_cast<int>(number.size()));
    adsi_tx_put_message(tx, msg, len);
    std::vector<std::int16_t> linear;
    std::int16_t block[160];
    for (int n; (n = adsi_tx(tx, block, 160)) > 0;) linear.insert(linear.end(), block, block + n);
    adsi_tx_free(tx);
    return LineSamples(linear);
}

std::vector<std::uint8_t> DtmfDigits(std::string_view digits, int levelDbm0, int onMs, int offMs) {
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    dtmf_tx_set_level(tx, levelDbm0, 0);
    dtmf_tx_set_timing(tx, onMs, offMs);
    const std::string text(digits);
    dtmf_tx_put(tx, text.c_str(), static_cast<int>(text.size()));
    std::vector<std::int16_t> linear;
    std::int16_t block[160];
    for (int n; (n = dtmf_tx(tx, block, 160)) > 0;) linear.insert(linear.end(), block, block + n);
    dtmf_tx_free(tx);
    return LineSamples(linear);
}

void AddNoise(std::vector<std::uint8_t>& samples, int amplitude, std::uint32_t seed) {
    std::minstd_rand rng(seed);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    for (auto& s : samples)
        s = static_cast<std::uint8_t>(std::clamp(s + noise(rng), 0, static_cast<int>(kLoudestLineSample)));
}

}  // namespace sim
