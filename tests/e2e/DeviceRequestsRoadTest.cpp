// Device parameters end to end: a console asks PKHttp (started by the real
// PKService) to write and read the settings of a simulated KTS unit. The
// command reaches the unit over its simulated USB link, PKService rewrites
// the unit's settings file, and the console gets 01 00 for the write and the
// unit's own answer for the read; the search for Ethernet VoIP units leaves
// its command file for PKService's mailbox, which takes it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/Files.h"
#include "platform/Net.h"
#include "platform/Process.h"
#include "platform/tests/Wait.h"
#include "shared/DeviceCommand.h"
#include "shared/UserSettingsFile.h"
#include "sim/ConfigResponder.h"
#include "sim/ConsoleClient.h"
#include "sim/UnitServer.h"

namespace fs = std::filesystem;
using testing_support::Eventually;

namespace {

const std::string kKts = "VARNET_KT1S0007";

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

class DeviceRequestsRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string tag = std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::temp_directory_path() / ("pkdevreq-" + tag);
        fs::remove_all(root_);
        for (const char* d : {"PKManager/TempData", "PKHttpServer", "PKService"}) fs::create_directories(root_ / d);
        fs::copy_file(PK_SERVICE, root_ / "PKService/PKService");
        fs::copy_file(PK_HTTP, root_ / "PKHttpServer/PKHttp");
        fs::copy_file(PK_LANGUAGE_DB, root_ / "PKManager/Language.db");
        units_ = std::make_unique<sim::UnitServer>((fs::temp_directory_path() / ("pkdevreqsim-" + tag)).string());
        std::string error;
        ASSERT_TRUE(units_->Start(&error)) << error;
        platform::net::TcpListener free;
        ASSERT_TRUE(free.Listen("127.0.0.1", 0));
        port_ = free.Port();
        free.Close();
        ASSERT_TRUE(platform::WriteFileAtomic((root_ / "registry.ini").string(),
                                              "[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=" + std::to_string(port_) +
                                                  "\r\n[SOFTWARE\\Phonark4\\PKService]\r\ntrey=1\r\n"));
        shared::UserSettings s;
        s.users = {{"admin", "adminpw", "", "", true, true, true, true}};
        const auto bytes = shared::EncodeUserSettings(s, shared::DefaultScrambleKey());
        ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/data", std::string(bytes.begin(), bytes.end()), 0600));
    }
    void TearDown() override {
        if (service_ > 0) platform::EndProcess(service_, 10000);
        units_->Stop();
        fs::remove_all(units_->Folder());
        fs::remove_all(root_);
    }
    std::string Manager() const { return (root_ / "PKManager").string(); }
    sim::ConsoleClient Console() const { return sim::ConsoleClient("127.0.0.1", port_, "127.0.0.2", 20000); }

    fs::path root_;
    std::uint16_t port_ = 0;
    pid_t service_ = -1;
    std::unique_ptr<sim::UnitServer> units_;
};

}  // namespace

TEST_F(DeviceRequestsRoad, ConsoleWritesAndReadsASimulatedKtsUnit) {
    sim::UnitSpec spec;
    spec.serial = kKts;
    spec.family = "kts";
    spec.rate = 192000;
    std::string error;
    ASSERT_TRUE(units_->AddUnit(spec, &error)) << error;
    ASSERT_TRUE(units_->Plug(kKts, &error)) << error;

    ::setenv("PHONARK_ROOT", root_.c_str(), 1);
    ::setenv("PHONARK_USB", ("sim:" + units_->Folder()).c_str(), 1);
    service_ = platform::Spawn((root_ / "PKService/PKService").string(), {}, &error);
    ::unsetenv("PHONARK_ROOT");
    ::unsetenv("PHONARK_USB");
    ASSERT_GT(service_, 0) << error;
    sim::ConsoleClient probe("127.0.0.1", port_, "", 1000);
    ASSERT_TRUE(Eventually([&] { return probe.Probe().has_value(); }, 20000)) << "PKHttp does not answer";
    const std::string settings = Manager() + "/" + kKts;
    ASSERT_TRUE(Eventually([&] { return platform::FileExists(settings); }, 20000)) << "no first read-back";
    ASSERT_EQ(Console().Login("admin", "adminpw").outcome, shared::console::LoginOutcome::Accepted);

    // A new address for the unit, its transfer mode kept.
    const sim::ConfigResponder unit(spec);
    shared::DeviceBlock block = unit.Block();
    block.deviceIp = {10, 1, 2, 3};
    const auto command = shared::DeviceCommand::Build(unit.Mac(), block);
    const auto reply =
        Console().WriteDeviceParams(kKts, std::string(command.bytes.begin(), command.bytes.end()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, std::string("\1\0", 2));
    const auto lines = units_->RecordLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(kKts) != std::string::npos && l.find("write 49 " + Hex(command.bytes)) != std::string::npos;
    })) << "the unit never received the 49 command bytes";

    // The read returns the unit's answer: 01, then the block the unit now holds.
    const auto read = Console().ReadDeviceParams(kKts);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 45u);
    EXPECT_EQ(static_cast<std::uint8_t>((*read)[0]), 1);
    const auto file = platform::ReadFile(settings);
    ASSERT_TRUE(file);
    EXPECT_EQ(read->substr(1, 26), file->substr(0, 26));
    EXPECT_EQ(read->substr(1, 4), std::string("\x0a\x01\x02\x03", 4));  // the unit took its new address
    EXPECT_EQ(read->substr(27), std::string(18, '\0'));

    // The search hands PKService its command file, which the mailbox takes.
    EXPECT_EQ(Console().SearchDevices(), "");
    EXPECT_TRUE(Eventually([&] { return !fs::exists(root_ / "PKService/stopreaVARNET_K1O00000"); }, 20000));
}
