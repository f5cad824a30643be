// A PKService hub on a temporary root with a virtual clock, fed RTP and
// signalling directly, the way the capture sources feed it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/tests/Wait.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"
#include "shared/IpCallNote.h"
#include "shared/Text.h"
#include "shared/WavHeader.h"

namespace voip_test {

namespace fs = std::filesystem;
using testing_support::Eventually;

inline const std::string kKvo = "VARNET_KVO00021";

inline std::uint32_t Ip(int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
           static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

inline std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Text as upper-case hexadecimal digit pairs, the way MGCP signals carry
// dialled digits and caller texts.
inline std::string Hex(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// One direction of a call.
struct Leg {
    std::uint16_t portA, portB;
    std::uint32_t ipA, ipB;
    Leg Reverse() const { return {portB, portA, ipB, ipA}; }
};

class VoipFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string tag = std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::temp_directory_path() / ("pkvoip-" + tag);
        service_support::MakeServiceRoot(root_);
        onRoot_ = std::make_unique<service_support::HubOnRoot>(clock_, root_);
        hub_ = &onRoot_->hub;
    }
    void TearDown() override {
        onRoot_.reset();
        fs::remove_all(root_);
    }

    void Rtp(service::RtpSource& source, const Leg& leg, std::span<const std::uint8_t> payload,
             std::uint8_t type = 8, std::string_view serial = kKvo) {
        hub_->FeedRtp(source, {serial, leg.portA, leg.portB, leg.ipA, leg.ipB, payload, type});
    }
    // `seconds` seconds of both directions in packets of `packet` bytes:
    // direction 0 carries `left`, direction 1 `right`, packets alternating.
    void Talk(service::RtpSource& source, const Leg& leg, int seconds, std::uint8_t type, std::uint8_t left,
              std::uint8_t right, std::size_t packet = 160, std::string_view serial = kKvo) {
        const std::size_t chunk = service::CodecOfPayloadType(type)->chunkSize;
        const std::vector<std::uint8_t> a(packet, left), b(packet, right);
        for (std::size_t done = 0; done < chunk * static_cast<std::size_t>(seconds); done += packet) {
            Rtp(source, leg, a, type, serial);
            Rtp(source, leg.Reverse(), b, type, serial);
        }
    }
    // Moves the clock past the call time-out and runs one pass of the
    // time-out thread.
    void EndCalls() {
        clock_.Advance(service::kIpCallIdleMs + 1);
        hub_->StopKvoPass();
    }

    std::string Temp() const { return (root_ / "PKManager/TempData").string(); }
    // Recordings in TempData (either state), sorted by name.
    std::vector<std::string> Recordings() {
        std::vector<std::string> names;
        for (const auto& e : platform::ListFolder(Temp()))
            if (e.regular && e.name.ends_with(".wav")) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits until every recording is finished (renamed to '0').
    bool AllFinished(std::size_t count) {
        return Eventually([&] {
            auto r = Recordings();
            return r.size() == count && std::all_of(r.begin(), r.end(), [](const auto& n) { return n[0] == '0'; });
        });
    }
    std::string Audio(const std::string& name) {
        const auto bytes = platform::ReadFile(Temp() + "/" + name);
        return bytes && bytes->size() >= 46 ? bytes->substr(46) : std::string();
    }
    std::optional<shared::ParsedWavHeader> Header(const std::string& name) {
        const auto bytes = platform::ReadFile(Temp() + "/" + name);
        if (!bytes) return std::nullopt;
        return shared::ParseWavHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    }
    // The notes of one folder ("PKService" or "PKHttpServer") by counter.
    std::map<std::uint32_t, shared::IpCallNote> Notes(const std::string& folder) {
        std::map<std::uint32_t, shared::IpCallNote> out;
        for (const auto& e : platform::ListFolder((root_ / folder).string())) {
            const auto n = shared::IpCallNoteCounter(e.name);
            if (!n) continue;
            const auto bytes = platform::ReadFile((root_ / folder / e.name).string());
            EXPECT_TRUE(bytes && bytes->size() == shared::kIpCallNoteSize) << e.name;
            if (auto note = bytes ? shared::IpCallNote::Parse(*bytes) : std::nullopt) out.emplace(*n, *note);
        }
        return out;
    }
    std::string Log() {
        auto bytes = platform::ReadFile((root_ / "PKManager/PKService.log").string());
        return bytes ? shared::Cp1251ToUtf8(*bytes) : std::string();
    }
    static int Occurrences(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    fs::path root_;
    platform::VirtualClock clock_;
    std::unique_ptr<service_support::HubOnRoot> onRoot_;
    service::TForm1* hub_ = nullptr;
};

}  // namespace voip_test

namespace voip_test {

// Sends a signalling message as a capture source hands it over: the text
// followed by the packet's two addresses.
inline void Signal(service::TForm1& hub, service::SignallingProtocol protocol, std::string_view text,
                   std::uint32_t ipA, std::uint32_t ipB) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    hub.FeedSignalling(protocol, service::WithAddressTrailer(bytes, ipA, ipB));
}

inline std::string SipInvite(const std::string& from, const std::string& to, std::uint16_t port) {
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio " +
                            std::to_string(port) + " RTP/AVP 8\r\n";
    return "INVITE sip:" + to + "@10.0.0.2 SIP/2.0\r\nFrom: <sip:" + from + "@10.0.0.1>;tag=1\r\nTo: <sip:" + to +
           "@10.0.0.2>\r\nCall-ID: 7@10.0.0.1\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

}  // namespace voip_test
