#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/UsbSim.h"
#include "sim/Timeline.h"
#include "sim/UnitServer.h"

using namespace sim;
using platform::UsbStatus;
namespace fs = std::filesystem;

TEST(TimelineTest, StepsOfEveryKind) {
    const auto tl = ParseTimeline(R"(# two units
unit VARNET_KT100005 kt rate 0 fill 213
unit " VARNET_X" other description "FT232R USB UART"
plug VARNET_KT100005   # at once
at 1500
after 20
fault VARNET_KT100005 zero-read 2
fault VARNET_KT100005 short-read 7
fault VARNET_KT100005 read-error
fault VARNET_KT100005 stall 300
say VARNET_KT100005 call 21 start
wait open VARNET_KT100005 2
wait closed VARNET_KT100005
wait port VARNET_KT100005 enable
wait file "/tmp/a b"
timeout 500
unplug VARNET_KT100005
exit
)");
    ASSERT_TRUE(tl);
    using K = Step::Kind;
    const std::vector<K> kinds = {K::Unit,     K::Unit,     K::Plug,    K::At,     K::After,    K::Fault,
                                  K::Fault,    K::Fault,    K::Fault,   K::Say,    K::WaitOpen, K::WaitClosed,
                                  K::WaitPort, K::WaitFile, K::Timeout, K::Unplug, K::Exit};
    ASSERT_EQ(tl->steps.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(tl->steps[i].kind, kinds[i]) << "step " << i;
    const auto& s = tl->steps;
    EXPECT_EQ(s[0].unit.rate, 0u);
    EXPECT_EQ(s[0].unit.fill, 213);
    EXPECT_EQ(s[1].unit.serial, " VARNET_X");
    EXPECT_EQ(s[1].unit.description, "FT232R USB UART");
    EXPECT_EQ(s[2].line, 4);
    EXPECT_EQ(s[3].ms, 1500u);
    EXPECT_EQ(s[5].fault, (Fault{Fault::Kind::ZeroRead, 2, 0, 0}));
    EXPECT_EQ(s[6].fault, (Fault{Fault::Kind::ShortRead, 1, 7, 0}));
    EXPECT_EQ(s[8].fault, (Fault{Fault::Kind::Stall, 1, 0, 300}));
    EXPECT_EQ(s[9].words, (std::vector<std::string>{"call", "21", "start"}));
    EXPECT_EQ(s[10].count, 2u);
    EXPECT_TRUE(s[12].enable);
    EXPECT_EQ(s[13].path, "/tmp/a b");
}

TEST(TimelineTest, BadLinesNameTheirLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"plug", "line 1: plug takes 1 arguments"},
        {"\n\nfault X melt", "line 3: unknown fault: melt"},
        {"after soon", "line 1: not a number: soon"},
        {"after -5", "line 1: not a number: -5"},
        {"unit X kt rate", "line 1: unit takes a serial, a family and name-value pairs"},
        {"unit X kt fill 300", "line 1: not a number: 300"},
        {"plug \"X", "line 1: unclosed quote"},
        {"wait port X on", "line 1: wait port needs enable or disable"},
        {"dance", "line 1: unknown step: dance"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseTimeline(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    EXPECT_EQ(QuoteToken("VARNET_KT100005"), "VARNET_KT100005");
    EXPECT_EQ(QuoteToken(" a\"b"), "\" a\\\"b\"");
}

namespace {

class SimServer : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / ("pksim-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        std::string error;
        ASSERT_TRUE(server_.Start(&error)) << error;
    }
    void TearDown() override {
        server_.Stop();
        fs::remove_all(folder_);
    }
    void Unit(const std::string& serial, std::uint32_t rate = 0, const std::string& family = "kt") {
        UnitSpec unitSpec;
        unitSpec.serial = serial;
        unitSpec.family = family;
        unitSpec.rate = rate;
        unitSpec.fill = 0xD5;
        ASSERT_TRUE(server_.AddUnit(unitSpec));
        ASSERT_TRUE(server_.Plug(serial));
    }
    std::vector<std::string> Events(const std::string& serial) {
        std::vector<std::string> out;
        for (const auto& line : server_.RecordLines()) {
            const auto sp = line.find(' ');
            if (line.compare(sp + 1, serial.size() + 1, serial + " ") == 0)
                out.push_back(line.substr(sp + serial.size() + 2));
        }
        return out;
    }
    platform::UsbHandle Open(const std::string& serial, std::uint32_t readMs = 50) {
        platform::UsbHandle h = 0;
        EXPECT_EQ(usb_.OpenBySerial(serial, h), UsbStatus::Ok);
        EXPECT_EQ(usb_.SetTimeouts(h, readMs, 0), UsbStatus::Ok);
        return h;
    }

    fs::path folder_;
    UnitServer server_{
        (fs::temp_directory_path() / ("pksim-" + std::to_string(::getpid()) + "-" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()))
            .string()};
    platform::SimUsbLibrary usb_{server_.Folder()};
    platform::SimUsbPortControl ports_{server_.Folder()};
};

std::vector<std::string> ListedSerials(platform::UsbLibrary& usb) {
    std::uint32_t n = 0;
    std::vector<platform::UsbDeviceNode> nodes;
    EXPECT_EQ(usb.CreateDeviceInfoList(n), UsbStatus::Ok);
    EXPECT_EQ(usb.GetDeviceInfoList(nodes), UsbStatus::Ok);
    std::vector<std::string> out;
    for (const auto& node : nodes) out.push_back(node.serial);
    return out;
}

}  // namespace

TEST_F(SimServer, ListFollowsPlugsUnplugsAndPorts) {
    Unit("VARNET_KT100005");
    Unit(" VARNET_ODD");
    Unit("VARNET_KM100001");
    EXPECT_EQ(ListedSerials(usb_),
              (std::vector<std::string>{"VARNET_KT100005", " VARNET_ODD", "VARNET_KM100001"}));
    ASSERT_TRUE(server_.Unplug(" VARNET_ODD"));
    std::string error;
    EXPECT_TRUE(ports_.SetEnabled("VARNET_KT100005", false, &error)) << error;
    EXPECT_EQ(ListedSerials(usb_), (std::vector<std::string>{"VARNET_KM100001"}));
    EXPECT_TRUE(ports_.SetEnabled("VARNET_KT100005", true, &error));
    EXPECT_EQ(ListedSerials(usb_), (std::vector<std::string>{"VARNET_KT100005", "VARNET_KM100001"}));
    EXPECT_FALSE(ports_.SetEnabled("VARNET_NOSUCH00", false, &error));
    EXPECT_EQ(error, "no unit VARNET_NOSUCH00");
    EXPECT_EQ(Events("VARNET_KT100005"), (std::vector<std::string>{"plug", "port disable", "port enable"}));
}

TEST_F(SimServer, LinkSettingsAndWritesAreRecorded) {
    Unit("VARNET_KS1S0004");
    platform::UsbHandle h = 0;
    ASSERT_EQ(usb_.OpenBySerial("VARNET_KS1S0004", h), UsbStatus::Ok);
    platform::UsbHandle second = 0;
    EXPECT_EQ(usb_.OpenBySerial("VARNET_KS1S0004", second), UsbStatus::DeviceNotOpened)
        << "one handle at a time";
    EXPECT_EQ(second, platform::kNoUsbHandle);
    EXPECT_EQ(usb_.OpenBySerial("VARNET_ABSENT00", second), UsbStatus::DeviceNotFound);
    EXPECT_EQ(usb_.SetUsbParameters(h, 64000, 64000), UsbStatus::Ok);
    EXPECT_EQ(usb_.SetTimeouts(h, 1000, 0), UsbStatus::Ok);
    EXPECT_EQ(usb_.SetDataCharacteristics(h, 8, 0, 0), UsbStatus::Ok);
    EXPECT_EQ(usb_.SetBaudRate(h, 460800), UsbStatus::Ok);
    const std::uint8_t query[] = {6, 5, 4, 3, 2, 1, 'Q', 'U', 'E'};
    std::uint32_t written = 0;
    EXPECT_EQ(usb_.Write(h, query, sizeof query, written), UsbStatus::Ok);
    EXPECT_EQ(written, 9u);
    EXPECT_EQ(usb_.ResetDevice(h), UsbStatus::Ok);
    EXPECT_EQ(usb_.Close(h), UsbStatus::Ok);
    std::uint32_t got = 0;
    std::uint8_t buf[4];
    EXPECT_EQ(usb_.Read(h, buf, 4, got), UsbStatus::InvalidHandle) << "a closed handle is invalid";
    EXPECT_EQ(
        Events("VARNET_KS1S0004"),
        (std::vector<std::string>{"plug", "open", "open refused (open already)", "usb-parameters 64000 64000",
                                  "timeouts 1000 0", "data-characteristics 8 0 0", "baud 460800",
                                  "write 9 060504030201515545", "reset", "close"}));
}

TEST_F(SimServer, ReadsReturnAtTheirSizeOrTimeOutWithFaults) {
    Unit("VARNET_KT100005", 0);
    Unit("VARNET_KM100001", 4000);
    const auto kt = Open("VARNET_KT100005");
    const auto km = Open("VARNET_KM100001", 2000);
    std::vector<std::uint8_t> buf(640);
    std::uint32_t got = 0;
    // A unit that sends fast fills the read; a paced one fills it in time.
    EXPECT_EQ(usb_.Read(kt, buf.data(), 640, got), UsbStatus::Ok);
    EXPECT_EQ(got, 640u);
    EXPECT_EQ(buf[0], 0xD5);
    EXPECT_EQ(usb_.Read(km, buf.data(), 100, got), UsbStatus::Ok);
    EXPECT_EQ(got, 100u);

    ASSERT_TRUE(server_.Inject("VARNET_KT100005", {Fault::Kind::ZeroRead, 2, 0, 0}));
    ASSERT_TRUE(server_.Inject("VARNET_KT100005", {Fault::Kind::ShortRead, 1, 7, 0}));
    const std::uint32_t want[] = {0, 0, 7, 640};
    for (std::uint32_t w : want) {
        EXPECT_EQ(usb_.Read(kt, buf.data(), 640, got), UsbStatus::Ok);
        EXPECT_EQ(got, w);
    }
    ASSERT_TRUE(server_.Inject("VARNET_KT100005", {Fault::Kind::ReadError, 1, 0, 0}));
    EXPECT_EQ(usb_.Read(kt, buf.data(), 640, got), UsbStatus::IoError);
    EXPECT_EQ(usb_.Read(kt, buf.data(), 640, got), UsbStatus::IoError) << "the handle stays dead";
    EXPECT_EQ(ListedSerials(usb_).size(), 2u) << "a read error leaves the unit attached";
    EXPECT_EQ(usb_.Close(kt), UsbStatus::Ok);
    EXPECT_NE(Open("VARNET_KT100005"), platform::kNoUsbHandle) << "and it can be opened again";

    // Unplugged: the read that waits fails, and so does every later call.
    ASSERT_TRUE(server_.Inject("VARNET_KM100001", {Fault::Kind::Stall, 1, 0, 60000}));
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server_.Unplug("VARNET_KM100001");
    });
    EXPECT_EQ(usb_.Read(km, buf.data(), 100, got), UsbStatus::IoError);
    unplug.join();
    EXPECT_EQ(usb_.SetBaudRate(km, 460800), UsbStatus::IoError);
    EXPECT_EQ(
        Events("VARNET_KT100005"),
        (std::vector<std::string>{"plug", "open", "timeouts 50 0", "zero-read", "zero-read", "short-read 7",
                                  "read-error", "call on a lost unit", "close", "open", "timeouts 50 0"}));
}

TEST_F(SimServer, SmallReadsOfAFastUnitComeWholeAndInOrderFromTheReceiveBuffer) {
    // An E1 unit at its real rate read in 64-byte blocks, as the service
    // reads it: every block is one frame with its end mark, none is lost.
    Unit("VARNET_KS100001", 512000, "ks");
    const auto h = Open("VARNET_KS100001", 1000);
    std::vector<std::uint8_t> buf(64);
    std::uint32_t got = 0;
    for (int i = 0; i < 4000; ++i) {
        ASSERT_EQ(usb_.Read(h, buf.data(), 64, got), UsbStatus::Ok);
        ASSERT_EQ(got, 64u);
        ASSERT_EQ(buf[62], 0xFF) << i;
        ASSERT_EQ(buf[63], 0xFF) << i;
        ASSERT_EQ(buf[2], 0xD5) << i;
    }
    // A fault still comes after the bytes the unit had sent before it.
    ASSERT_TRUE(server_.Inject("VARNET_KS100001", {Fault::Kind::ReadError, 1, 0, 0}));
    UsbStatus s = UsbStatus::Ok;
    for (int i = 0; i < 100000 && s == UsbStatus::Ok; ++i) s = usb_.Read(h, buf.data(), 64, got);
    EXPECT_EQ(s, UsbStatus::IoError);
}

TEST_F(SimServer, TimelineWaitsForTheService) {
    const auto tl = ParseTimeline(R"(unit VARNET_KT100005 kt rate 0
plug VARNET_KT100005
wait open VARNET_KT100005
fault VARNET_KT100005 read-error
wait closed VARNET_KT100005
unplug VARNET_KT100005
timeout 100
wait open VARNET_KT100005 2
)");
    ASSERT_TRUE(tl);
    std::string error;
    bool ok = true;
    platform::Worker script("script", [&](std::stop_token st) { ok = server_.Run(*tl, st, &error); });
    // The "service": opens the unit once it is listed, reads until the read fails.
    platform::UsbHandle h = 0;
    for (int i = 0; i < 500 && ListedSerials(usb_).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(usb_.OpenBySerial("VARNET_KT100005", h), UsbStatus::Ok);
    ASSERT_EQ(usb_.SetTimeouts(h, 50, 0), UsbStatus::Ok);
    std::vector<std::uint8_t> buf(64);
    std::uint32_t got = 0;
    while (usb_.Read(h, buf.data(), 64, got) == UsbStatus::Ok) {
    }
    for (int i = 0; i < 500 && !script.Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    script.Stop();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "line 8: the wait did not end within 100 ms");
    EXPECT_EQ(server_.RecordLines().back().substr(server_.RecordLines().back().find(' ') + 1),
              "- script failed: line 8: the wait did not end within 100 ms");
}

namespace {

std::vector<std::uint8_t> Command(const std::array<std::uint8_t, 6>& mac, std::uint8_t mode) {
    std::vector<std::uint8_t> c = {6, 5, 4, 3, 2, 1, 'P', 'R', 'O'};
    c.insert(c.end(), mac.begin(), mac.end());
    const std::uint8_t block[26] = {10, 0, 0, 7, 1, 2, 3, 4, 5, 6, 10, 0, 0, 1, 0, 0, 0x1F, 0x90, 0x1F, 0x90, mode,
                                    0x0F, 0x90, 0x90, 0x90, 0x90};
    c.insert(c.end(), block, block + 26);
    c.resize(49, 0);
    return c;
}

}  // namespace

TEST_F(SimServer, ConfigurableUnitAnswersBehindItsBufferAndAdoptsItsCommands) {
    Unit("VARNET_KT1S0007", 192000, "kts");
    const auto h = Open("VARNET_KT1S0007", 1000);
    std::vector<std::uint8_t> buf(40000);
    std::uint32_t got = 0, written = 0;
    ASSERT_EQ(usb_.Read(h, buf.data(), 640, got), UsbStatus::Ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the unit buffers what it sends
    const std::uint8_t query[] = {6, 5, 4, 3, 2, 1, 'Q', 'U', 'E'};
    auto ask = [&] {
        EXPECT_EQ(usb_.Write(h, query, sizeof query, written), UsbStatus::Ok);
        EXPECT_EQ(usb_.Read(h, buf.data(), 40000, got), UsbStatus::Ok);
        return std::vector<std::uint8_t>(buf.begin(), buf.begin() + got);
    };
    auto answerIn = [](const std::vector<std::uint8_t>& bytes) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i + 35 <= bytes.size(); ++i)
            if (bytes[i] == 'A' && bytes[i + 1] == 'N' && bytes[i + 2] == 'S' && bytes[i + 30] == 0x0F) return i;
        return std::nullopt;
    };
    auto bytes = ask();
    auto at = answerIn(bytes);
    ASSERT_TRUE(at);
    EXPECT_GE(*at, 15000u) << "the answer comes behind the bytes buffered before the query";
    const auto config = server_.ConfigOf("VARNET_KT1S0007");
    ASSERT_TRUE(config);
    EXPECT_TRUE(std::equal(config->mac.begin(), config->mac.end(), bytes.begin() + *at + 3));
    EXPECT_TRUE(std::equal(config->block.begin(), config->block.end(), bytes.begin() + *at + 9));
    EXPECT_EQ(config->block[20], 1);

    // A command for another MAC, or while the unit refuses, changes nothing.
    auto other = config->mac;
    other[5] ^= 1;
    auto send = [&](const std::vector<std::uint8_t>& c) {
        EXPECT_EQ(usb_.Write(h, c.data(), static_cast<std::uint32_t>(c.size()), written), UsbStatus::Ok);
    };
    send(Command(other, 3));
    ASSERT_TRUE(server_.Say("VARNET_KT1S0007", {"config", "refuse"}));
    send(Command(config->mac, 3));
    EXPECT_EQ(server_.ConfigOf("VARNET_KT1S0007")->adopted, 0);
    ASSERT_TRUE(server_.Say("VARNET_KT1S0007", {"config", "accept"}));
    send(Command(config->mac, 3));
    const auto adopted = *server_.ConfigOf("VARNET_KT1S0007");
    EXPECT_EQ(adopted.adopted, 1);
    EXPECT_EQ(adopted.block[0], 10);
    EXPECT_EQ(adopted.block[20], 3);

    ASSERT_TRUE(server_.Say("VARNET_KT1S0007", {"config", "silent"}));
    EXPECT_FALSE(answerIn(ask())) << "a silent unit gives no answer";
    EXPECT_FALSE(server_.Say("VARNET_KT1S0007", {"config", "dance"}));
    EXPECT_EQ(server_.ConfigOf("VARNET_KT1S0007")->queries, 2);
    EXPECT_FALSE(server_.ConfigOf("VARNET_KS1S0004")) << "not declared";
}

TEST_F(SimServer, UnitInEthernetModeSendsOnlyItsAnswersOverUsb) {
    UnitSpec unitSpec;
    unitSpec.serial = "VARNET_KT1S0008";
    unitSpec.family = "kts";
    unitSpec.rate = 192000;
    unitSpec.mode = 2;
    ASSERT_TRUE(server_.AddUnit(unitSpec));
    ASSERT_TRUE(server_.Plug(unitSpec.serial));
    const auto h = Open(unitSpec.serial, 200);
    std::vector<std::uint8_t> buf(640);
    std::uint32_t got = 0, written = 0;
    EXPECT_EQ(usb_.Read(h, buf.data(), 640, got), UsbStatus::Ok);
    EXPECT_EQ(got, 0u);
    const std::uint8_t query[] = {6, 5, 4, 3, 2, 1, 'Q', 'U', 'E'};
    ASSERT_EQ(usb_.Write(h, query, sizeof query, written), UsbStatus::Ok);
    EXPECT_EQ(usb_.Read(h, buf.data(), 640, got), UsbStatus::Ok);
    ASSERT_EQ(got, 35u);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3), "ANS");
    EXPECT_EQ(buf[3 + 6 + 20], 2);
}

TEST_F(SimServer, OverrunModelLosesWhatTheUnitCannotBuffer) {
    for (bool overrun : {false, true}) {
        UnitSpec unitSpec;
        unitSpec.serial = overrun ? "VARNET_KT100010" : "VARNET_KT100009";
        unitSpec.family = "kt";
        unitSpec.rate = 64000;
        unitSpec.overrun = overrun;
        ASSERT_TRUE(server_.AddUnit(unitSpec));
        ASSERT_TRUE(server_.Plug(unitSpec.serial));
        const auto h = Open(unitSpec.serial, 1000);
        std::vector<std::uint8_t> buf(640);
        std::uint32_t got = 0;
        ASSERT_EQ(usb_.Read(h, buf.data(), 640, got), UsbStatus::Ok);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // the reader stalls
        // The first reads after the stall may come from what the library's
        // receive buffer took with the read before it; one of the next few
        // reaches the unit.
        auto lostSoFar = [&] {
            std::size_t lost = 0;
            for (const auto& e : Events(unitSpec.serial))
                if (e.starts_with("overrun ")) lost += std::stoul(e.substr(8));
            return lost;
        };
        for (int i = 0; i < 4 && lostSoFar() == 0; ++i) ASSERT_EQ(usb_.Read(h, buf.data(), 640, got), UsbStatus::Ok);
        const std::size_t lost = lostSoFar();
        if (overrun) {
            EXPECT_GT(lost, 10000u);
            EXPECT_LT(lost, 40000u);
        } else {
            EXPECT_EQ(lost, 0u) << "without the model the stream waits for its reader";
        }
    }
}
