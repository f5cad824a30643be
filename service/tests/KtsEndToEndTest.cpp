// Two KTS units, end to end: the real PKService on a temporary root against
// pkunitsim, whose units lose what they cannot buffer. Unit B is in a call
// throughout while unit A is configured through command files: B's
// recording must hold every byte B sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Files.h"
#include "platform/Process.h"
#include "service/tests/UnitsFixture.h"
#include "shared/CommandFile.h"
#include "shared/ConfigAnswer.h"
#include "shared/DeviceCommand.h"
#include "shared/RecordingName.h"
#include "shared/Text.h"
#include "shared/WavHeader.h"
#include "sim/ConfigResponder.h"
#include "sim/KtStream.h"

namespace fs = std::filesystem;
using units_test::Eventually;
using Steady = std::chrono::steady_clock;

namespace {

const std::string kA = "VARNET_KT1S0001", kB = "VARNET_KT1S0002";
const std::string kQuery = "write 9 060504030201515545";

class KtsEndToEnd : public units_test::ServiceRoot {
  protected:
    // The simulator's record of one unit, without the times.
    std::vector<std::string> Events(const std::string& serial) {
        std::vector<std::string> lines;
        std::istringstream in(SimRecord());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return units_test::EventsOf(lines, serial);
    }
    int Count(const std::string& serial, const std::string& event) {
        const auto e = Events(serial);
        return static_cast<int>(std::count(e.begin(), e.end(), event));
    }
    std::optional<std::string> Settings(const std::string& serial) {
        return platform::ReadFile((root_ / "PKManager" / serial).string());
    }
    // A command file as PKHttp leaves it: written whole, then closed.
    void Drop(const std::string& name, const std::string& bytes) {
        std::ofstream(root_ / "PKService" / name, std::ios::binary) << bytes;
    }
    bool Gone(const std::string& name) { return !fs::exists(root_ / "PKService" / name); }
    std::vector<std::string> Finished(const std::string& serial) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_ / "PKManager/TempData")) {
            const std::string name = e.path().filename().string();
            if (name[0] == '0' && shared::SerialOfRecordingName(name) == serial) names.push_back(name);
        }
        return names;
    }
};

}  // namespace

TEST_F(KtsEndToEnd, UnitIsConfiguredWhileTheOtherRecordsWithoutLoss) {
    const std::string go = (root_ / "go").string();
    constexpr int kCallMs = 7000;
    std::ofstream(sim_ / "timeline") << "unit " << kA << " kts rate 192000 overrun on\n"
                                     << "unit " << kB << " kts rate 192000 overrun on\n"
                                     << "plug " << kA << "\nplug " << kB << "\n"
                                     << "wait file " << go << "\n"
                                     << "say " << kB << " call 21 " << kCallMs << " 1000 800\n";
    simulator_ =
        platform::Spawn(PK_UNITSIM, {"--folder", sim_.string(), "--script", (sim_ / "timeline").string()});
    ASSERT_GT(simulator_, 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(sim_ / "ready"); }));
    ASSERT_GT(StartService(), 0);

    // At start each unit is asked, and its settings file holds its answer
    // (the MAC and the block's bytes 0..20, then five zeros).
    sim::UnitSpec specOfA;
    specOfA.serial = kA;
    specOfA.family = "kts";
    const sim::ConfigResponder unitA(specOfA);
    for (const auto& serial : {kA, kB}) {
        sim::UnitSpec unitSpec = specOfA;
        unitSpec.serial = serial;
        auto block = sim::ConfigResponder(unitSpec).Block().Bytes();
        std::fill(block.begin() + 21, block.end(), 0);
        ASSERT_TRUE(Eventually([&] { return Settings(serial) == std::string(block.begin(), block.end()); },
                               20000))
            << serial << "\n"
            << Log();
        EXPECT_EQ(Count(serial, kQuery), 1);
    }
    platform::TouchFile(go);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // B's call has begun

    // A settings write for A: Ethernet mode and a new address.
    shared::DeviceBlock block = unitA.Block();
    block.deviceIp = {10, 9, 8, 7};
    block.transferMode = 2;
    const auto command = shared::DeviceCommand::Build(unitA.Mac(), block);
    const std::string name = "stoprec" + kA;
    const auto t0 = Steady::now();
    Drop(name, std::string(command.bytes.begin(), command.bytes.end()));
    const std::string blockBytes(command.bytes.begin() + 15, command.bytes.begin() + 41);
    ASSERT_TRUE(Eventually([&] { return Settings(kA) == blockBytes && Gone(name); }, 5000)) << Log();
    EXPECT_LE(Steady::now() - t0, std::chrono::milliseconds(1500));
    auto writes = [&](const std::string& serial) {
        std::vector<std::string> out;
        for (const auto& e : Events(serial))
            if (e.starts_with("write ")) out.push_back(e);
        return out;
    };
    EXPECT_EQ(writes(kA), (std::vector<std::string>{kQuery, "write 49 " + units_test::HexOf(command.bytes), kQuery}));
    ASSERT_TRUE(Eventually(
        [&] { return Log().find(kA + " - Устройство работает через Ethernet, адрес 10.9.8.7") != std::string::npos; },
        3000))
        << Log();

    // The acceptance window of new Ethernet VoIP units does not hold back a
    // read-back asked for a second later; A (now silent on USB) is asked at once.
    Drop("stoprea" + std::string(shared::kSearchSerial), "\x01");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto t1 = Steady::now();
    Drop("stoprer" + kA, std::string(kA));
    ASSERT_TRUE(Eventually([&] { return Count(kA, kQuery) == 3 && Gone("stoprer" + kA); }, 5000)) << Log();
    EXPECT_LE(Steady::now() - t1, std::chrono::milliseconds(1500));
    EXPECT_TRUE(Gone("stoprea" + std::string(shared::kSearchSerial)));

    // B's call ends about 2 s after its tone; its recording holds exactly
    // what B sent, and B lost nothing to an overrun.
    ASSERT_TRUE(Eventually([&] { return Finished(kB).size() == 1; }, 30000)) << Log();
    const auto bytes = *platform::ReadFile((root_ / "PKManager/TempData" / Finished(kB)[0]).string());
    const auto header =
        shared::ParseWavHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->dataSize, bytes.size() - 46);
    EXPECT_EQ(shared::RecordingFileName::Parse(Finished(kB)[0])->channel, "21");
    const std::string expected = units_test::KtCallAudio(kCallMs);
    const std::string audio = bytes.substr(46);
    EXPECT_EQ(audio.size(), expected.size());
    EXPECT_TRUE(audio == expected) << "B's recording differs from what B sent";
    for (const auto& e : Events(kB)) EXPECT_FALSE(e.starts_with("overrun")) << e;
    EXPECT_TRUE(Finished(kA).empty()) << "A had no call";

    ::kill(service_, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(service_, &status, 0), service_);
    service_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
