#include "platform/PacketSource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "NetNs.h"

namespace platform {
namespace {

std::filesystem::path TempFile(const std::string& name) {
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".pcap");
}

std::vector<std::uint8_t> Frame(std::uint8_t fill, std::size_t size) {
    std::vector<std::uint8_t> f(size, fill);
    // Broadcast destination, a local source and a type no stack answers.
    std::fill_n(f.begin(), 6, 0xFF);
    const std::uint8_t src[6] = {0x02, 0, 0, 0, 0, fill};
    std::copy(src, src + 6, f.begin() + 6);
    f[12] = 0x88;
    f[13] = 0xB5;  // local experimental ethertype
    return f;
}

TEST(CaptureChoice, FromTheEnvironmentValue) {
    struct Case {
        const char* value;
        bool ok;
        CaptureChoice::Kind kind;
        const char* target;
        double speed;
    };
    const Case cases[] = {
        {nullptr, true, CaptureChoice::Kind::kProbe, "", 0},
        {"", true, CaptureChoice::Kind::kProbe, "", 0},
        {"if:veth0", true, CaptureChoice::Kind::kAdapter, "veth0", 0},
        {"file:/tmp/a.pcap", true, CaptureChoice::Kind::kFile, "/tmp/a.pcap", 0},
        {"file:/tmp/a.pcap@2.5", true, CaptureChoice::Kind::kFile, "/tmp/a.pcap", 2.5},
        {"file:/tmp/x@y.pcap", true, CaptureChoice::Kind::kFile, "/tmp/x@y.pcap", 0},
        {"file:/tmp/a.pcap@0", true, CaptureChoice::Kind::kFile, "/tmp/a.pcap@0", 0},
        {"if:", false, {}, "", 0},
        {"file:", false, {}, "", 0},
        {"eth0", false, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        std::string error;
        const auto got = ParseCaptureChoice(c.value, &error);
        ASSERT_EQ(got.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(got->kind, c.kind);
        EXPECT_EQ(got->target, c.target);
        EXPECT_DOUBLE_EQ(got->speed, c.speed);
    }
}

TEST(CaptureFile, FramesComeBackInOrderAndSentFramesAreDumped) {
    const auto path = TempFile("pkcap-in"), dump = TempFile("pkcap-sent");
    {
        auto w = PcapWriter::Create(path);
        ASSERT_TRUE(w);
        w->Write(Frame(1, 60), 1'000'000);
        w->Write(Frame(2, 1514), 1'000'500);
        w->Write(Frame(3, 42), 2'000'000);
    }
    FileOptions o;
    o.sendDump = dump;
    auto src = OpenCaptureFile(path, o);
    ASSERT_TRUE(src);
    CapturedFrame f;
    const std::pair<std::uint8_t, std::size_t> expect[] = {{1, 60}, {2, 1514}, {3, 42}};
    const std::int64_t stamps[] = {1'000'000, 1'000'500, 2'000'000};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(src->Next(f, std::chrono::milliseconds(100), {}), NextResult::kFrame);
        EXPECT_EQ(std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.end()), Frame(expect[i].first, expect[i].second));
        EXPECT_EQ(f.wireLength, expect[i].second);
        EXPECT_EQ(f.timestampUs, stamps[i]);
    }
    EXPECT_EQ(src->Next(f, std::chrono::milliseconds(100), {}), NextResult::kEnd);

    EXPECT_TRUE(src->Send(Frame(9, 64)));
    src.reset();
    auto sent = OpenCaptureFile(dump, {});
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->Next(f, std::chrono::milliseconds(100), {}), NextResult::kFrame);
    EXPECT_EQ(std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.end()), Frame(9, 64));
    std::filesystem::remove(path);
    std::filesystem::remove(dump);
}

TEST(CaptureFile, PacedFramesWaitTheirTurnAndStopEndsTheWait) {
    const auto path = TempFile("pkcap-paced");
    {
        auto w = PcapWriter::Create(path);
        w->Write(Frame(1, 60), 0);
        w->Write(Frame(2, 60), 600'000'000);  // ten minutes later
    }
    FileOptions o;
    o.speed = 1;
    auto src = OpenCaptureFile(path, o);
    ASSERT_TRUE(src);
    CapturedFrame f;
    ASSERT_EQ(src->Next(f, std::chrono::milliseconds(20), {}), NextResult::kFrame);
    EXPECT_EQ(f.bytes[6 + 5], 1);
    EXPECT_EQ(src->Next(f, std::chrono::milliseconds(20), {}), NextResult::kTimeout) << "the second is not due yet";
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop.request_stop();
    });
    EXPECT_EQ(src->Next(f, std::chrono::hours(1), stop.get_token()), NextResult::kStopped);
    std::filesystem::remove(path);
}

TEST(CaptureFile, RefusesWhatIsNoEthernetCapture) {
    const auto path = TempFile("pkcap-junk");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs("not a capture", f);
        std::fclose(f);
    }
    std::string error;
    EXPECT_FALSE(OpenCaptureFile(path, {}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(OpenCaptureFile("/nonexistent/x.pcap", {}, &error));
    std::filesystem::remove(path);
}

// Inside a namespace of its own: a veth pair, the Ethernet adapter choice,
// a frame sent on one end captured on the other, and a stop that ends a wait
// on a quiet adapter at once.
TEST(LiveCapture, VethPairInAPrivateNamespace) {
    PHONARK_IN_NETNS();
    ASSERT_EQ(testing_support::RunAndWait("/usr/sbin/ip", {"link", "add", "pkcap0", "type", "veth", "peer", "name", "pkcap1"}), 0);
    ASSERT_EQ(testing_support::RunAndWait("/usr/sbin/ip", {"link", "set", "pkcap0", "up"}), 0);
    ASSERT_EQ(testing_support::RunAndWait("/usr/sbin/ip", {"link", "set", "pkcap1", "up"}), 0);
    ASSERT_EQ(testing_support::RunAndWait("/usr/sbin/ip", {"link", "set", "lo", "up"}), 0);

    std::string error;
    const auto adapters = ListAdapters(&error);
    ASSERT_TRUE(adapters) << error;
    std::vector<std::string> passedOver;
    const auto ethernet = EthernetAdapters(*adapters, &passedOver);
    EXPECT_NE(std::find(ethernet.begin(), ethernet.end(), "pkcap0"), ethernet.end());
    EXPECT_NE(std::find(ethernet.begin(), ethernet.end(), "pkcap1"), ethernet.end());
    for (const char* never : {"lo", "any"})
        EXPECT_EQ(std::find(ethernet.begin(), ethernet.end(), never), ethernet.end()) << never;

    auto rx = OpenLiveCapture("pkcap0", {}, &error);
    ASSERT_TRUE(rx) << error;
    auto tx = OpenLiveCapture("pkcap1", {}, &error);
    ASSERT_TRUE(tx) << error;
    EXPECT_FALSE(OpenLiveCapture("any", {}, &error)) << "the cooked all-adapters device is no Ethernet";
    EXPECT_FALSE(OpenLiveCapture("pkcap-none", {}, &error));
    EXPECT_FALSE(error.empty());

    const auto sent = Frame(7, 300);
    ASSERT_TRUE(tx->Send(sent)) << tx->Error();
    CapturedFrame f;
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i) {
        const auto r = rx->Next(f, std::chrono::milliseconds(100), {});
        ASSERT_NE(r, NextResult::kError) << rx->Error();
        seen = r == NextResult::kFrame && std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.end()) == sent;
    }
    EXPECT_TRUE(seen);

    // A stop ends a long wait on a quiet adapter.
    while (rx->Next(f, std::chrono::milliseconds(50), {}) == NextResult::kFrame) {
    }
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    // The kernel's own IPv6 neighbour frames may still arrive: take them.
    NextResult r;
    do r = rx->Next(f, std::chrono::hours(1), stop.get_token());
    while (r == NextResult::kFrame);
    EXPECT_EQ(r, NextResult::kStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
}  // namespace platform
