// The console server end to end: the real PKService on a fixture root starts
// PKHttp, and the scripted test console pkconsolesim logs in from
// 127.0.0.2 and receives the whole state; SIGTERM to PKService ends PKHttp.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/Files.h"
#include "platform/Net.h"
#include "platform/Process.h"
#include "platform/tests/Wait.h"
#include "shared/ConsoleProtocol.h"
#include "shared/DeviceCommand.h"
#include "shared/RegisterFile.h"
#include "shared/SqlServerIni.h"
#include "shared/Text.h"
#include "shared/UserSettingsFile.h"
#include "sim/ConfigResponder.h"
#include "sim/ConsoleClient.h"
#include "sim/UnitServer.h"
#include "tests/e2e/RoadRoot.h"

namespace fs = std::filesystem;
namespace console = shared::console;
using testing_support::Eventually;

namespace {

class ConsoleLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string tag = std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::temp_directory_path() / ("pkconsole-" + tag);
        fs::remove_all(root_);
        for (const char* d : {"PKManager/TempData", "PKHttpServer", "PKService"}) fs::create_directories(root_ / d);
        fs::copy_file(PK_SERVICE, root_ / "PKService/PKService");
        fs::copy_file(PK_HTTP, root_ / "PKHttpServer/PKHttp");
        fs::copy_file(PK_LANGUAGE_DB, root_ / "PKManager/Language.db");
        units_ = std::make_unique<sim::UnitServer>((fs::temp_directory_path() / ("pkconsolesim-" + tag)).string());
        std::string error;
        ASSERT_TRUE(units_->Start(&error)) << error;
        port_ = e2e::FreePort();
        ASSERT_NE(port_, 0);
        ASSERT_TRUE(platform::WriteFileAtomic((root_ / "registry.ini").string(),
                                              "[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=" + std::to_string(port_) +
                                                  "\r\n[SOFTWARE\\Phonark4\\PKService]\r\ntrey=1\r\n"));
    }
    void TearDown() override {
        platform::EndProcess(service_, 10000);
        units_->Stop();
        fs::remove_all(units_->Folder());
        fs::remove_all(root_);
    }
    std::string Manager() const { return (root_ / "PKManager").string(); }

    // The users, a KT unit with its line names and a KM4 unit, the SQL settings.
    void Fixture() {
        e2e::RoadOptions o;
        o.archiveRoot = (root_ / "archive").string();
        o.databaseFolder = Manager();
        settings_ = e2e::RoadSettings(o);
        settings_.users = {{"admin", "adminpw", "", "Администратор", true, true, true, true},
                           {"оператор", "op", "101", "смена 1", true, false, false, false}};
        const auto bytes = shared::EncodeUserSettings(settings_, shared::DefaultScrambleKey());
        ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/data", std::string(bytes.begin(), bytes.end()), 0600));
        ASSERT_TRUE(e2e::RegisterKtUnit(Manager()));
        const shared::RegisterFile km(Manager(), shared::RegisterKind::KM);
        km.CreateIfMissing();
        ASSERT_TRUE(km.Write(0,
                             std::vector<shared::FieldWrite>{shared::FieldWrite::Char(3, '+'),
                                                             shared::FieldWrite::Text(5, kKm, 15),
                                                             shared::FieldWrite::Char(98, '-')},
                             shared::Retry::Times(5)));
        ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/sql server.ini",
                                              shared::FormatSqlServerIni({"SRV", true, "sa", "sqlpw"})));
    }

    void StartService() {
        ::setenv("PHONARK_ROOT", root_.c_str(), 1);
        ::setenv("PHONARK_USB", ("sim:" + units_->Folder()).c_str(), 1);
        std::string error;
        service_ = platform::Spawn((root_ / "PKService/PKService").string(), {}, &error);
        ::unsetenv("PHONARK_ROOT");
        ::unsetenv("PHONARK_USB");
        ASSERT_GT(service_, 0) << error;
        sim::ConsoleClient probe("127.0.0.1", port_, "", 1000);
        ASSERT_TRUE(Eventually([&] { return probe.Probe().has_value(); }, 20000)) << "PKHttp does not answer";
    }

    // Runs pkconsolesim with `script`; its exit code.
    int Console(const std::string& script) {
        const std::string path = (root_ / "script.txt").string();
        std::ofstream(path) << script;
        const pid_t pid = platform::Spawn(PK_CONSOLESIM, {"--script", path});
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    console::LoginAnswer Saved(const std::string& name) {
        return console::DecodeLoginAnswer(platform::ReadFile((root_ / name).string()).value_or(""));
    }

    const std::string kKm = "VARNET_KM400001";
    fs::path root_;
    std::uint16_t port_ = 0;
    pid_t service_ = -1;
    shared::UserSettings settings_;
    std::unique_ptr<sim::UnitServer> units_;
};

TEST_F(ConsoleLogin, ServiceStartsTheServerAndConsolesLogIn) {
    Fixture();
    StartService();
    const std::string dir = root_.string() + "/";
    const int code = Console("server 127.0.0.1 " + std::to_string(port_) +
                             "\nas 127.0.0.2\n"
                             "login admin adminpw\nexpect login accepted\nsave login > " + dir + "admin.bin\n"
                             "login оператор op\nexpect login accepted\nsave login > " + dir + "op.bin\n"
                             "login admin wrong\nexpect login refused\n");
    ASSERT_EQ(code, 0);

    const auto admin = Saved("admin.bin");
    ASSERT_EQ(admin.outcome, console::LoginOutcome::Accepted);
    const auto& x = admin.reply;
    EXPECT_EQ(x.languageNames, std::vector<std::string>{"Русский"});
    EXPECT_EQ(x.languageTexts.size(), 168u);
    ASSERT_EQ(x.users.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& u = settings_.users[i];
        EXPECT_EQ(x.users[i], (console::LoginUserEntry{u.name, u.password, u.active, u.mayListen, u.extensions,
                                                       u.maySetup, u.mayDelete, u.description}));
    }
    // The KT unit's eight named lines, then the KM4 unit's four.
    ASSERT_EQ(x.lines.size(), 12u);
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(x.lines[slot].deviceId, e2e::kKtSerial);
        EXPECT_EQ(x.lines[slot].lineName, e2e::KtLineName(e2e::kKtCodes[slot]));
        EXPECT_TRUE(x.lines[slot].lineFlag);
    }
    EXPECT_EQ(x.lines[8].deviceId, kKm);
    EXPECT_FALSE(x.lines[8].deviceOn);  // not plugged: PKService marked it off line at its start
    EXPECT_EQ(x.settings.archiveRoot, settings_.archiveRoot);
    EXPECT_EQ(x.settings.databaseFolder, settings_.databaseFolder);
    EXPECT_EQ(x.settings.minDuration, settings_.minDuration);
    EXPECT_EQ(x.settings.writeDatabase, 1);
    EXPECT_TRUE(x.settings.tray);
    EXPECT_FALSE(x.settings.startWithConsole);
    EXPECT_EQ(x.settings.monoFormat, settings_.monoFormat.format);
    EXPECT_EQ(x.settings.stereoFormat, settings_.stereoFormat.format);
    EXPECT_FALSE(x.monoCodecs.empty());
    EXPECT_FALSE(x.stereoCodecs.empty());
    ASSERT_EQ(x.kmDevices.size(), 1u);
    EXPECT_EQ(x.kmDevices[0].deviceId, kKm);
    EXPECT_EQ(x.kmDevices[0].net.transferMode, 1);
    EXPECT_EQ(x.kmSync, (std::vector<console::SyncEntry>{{kKm, false}}));
    EXPECT_EQ(x.ktSync, (std::vector<console::SyncEntry>{{e2e::kKtSerial, true}}));
    EXPECT_TRUE(x.kvoDevices.empty());
    EXPECT_TRUE(x.ksPatterns.empty());
    EXPECT_EQ(x.sql, (console::SqlServerFields{"SRV", 1, "sa", "sqlpw"}));

    // The restricted user gets the same state with blank passwords.
    const auto op = Saved("op.bin");
    ASSERT_EQ(op.outcome, console::LoginOutcome::Accepted);
    EXPECT_EQ(op.reply.users[0].password, "");
    EXPECT_EQ(op.reply.users[1].password, "");
    EXPECT_EQ(op.reply.sql.password, "");
    EXPECT_EQ(op.reply.lines, x.lines);

    // The console registry holds 127.0.0.2 with the last user.
    EXPECT_EQ(platform::ReadFile(Manager() + "/ondata").value_or(""),
              std::string("\x09" "127.0.0.2") + char(8) + shared::Utf8ToCp1251("оператор"));

    // SIGTERM to PKService ends PKHttp within the 5 s it grants.
    const auto http = platform::FindByFileName("PKHttp");
    pid_t httpPid = -1;
    for (const auto& p : http)
        if (p.executable.starts_with(root_.string())) httpPid = p.pid;
    ASSERT_GT(httpPid, 0);
    ASSERT_EQ(::kill(service_, SIGTERM), 0);
    EXPECT_TRUE(Eventually([&] { return !platform::IsRunning(httpPid); }, 4500));
    int status = 0;
    EXPECT_EQ(::waitpid(service_, &status, 0), service_);
    service_ = -1;
}

}  // namespace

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

}  // namespace

// Device parameters: a console's write reaches a simulated KTS unit over its
// USB link through PKService's mailbox and the unit's exchange, and its
// read returns the unit's answer; the search leaves a command file that the
// mailbox takes.
TEST_F(ConsoleLogin, DeviceParametersReachASimulatedKtsUnit) {
    Fixture();
    sim::UnitSpec unitSpec;
    unitSpec.serial = kKts;
    unitSpec.family = "kts";
    unitSpec.rate = 192000;
    std::string error;
    ASSERT_TRUE(units_->AddUnit(unitSpec, &error)) << error;
    ASSERT_TRUE(units_->Plug(kKts, &error)) << error;

    StartService();
    auto device = [&] { return sim::ConsoleClient("127.0.0.1", port_, "127.0.0.2", 20000); };
    const std::string settings = Manager() + "/" + kKts;
    ASSERT_TRUE(Eventually([&] { return platform::FileExists(settings); }, 20000)) << "no first read-back";
    ASSERT_EQ(device().Login("admin", "adminpw").outcome, shared::console::LoginOutcome::Accepted);

    // A new address for the unit, its transfer mode kept.
    const sim::ConfigResponder unit(unitSpec);
    shared::DeviceBlock block = unit.Block();
    block.deviceIp = {10, 1, 2, 3};
    const auto command = shared::DeviceCommand::Build(unit.Mac(), block);
    const auto reply =
        device().WriteDeviceParams(kKts, std::string(command.bytes.begin(), command.bytes.end()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, std::string("\1\0", 2));
    const auto lines = units_->RecordLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(kKts) != std::string::npos && l.find("write 49 " + Hex(command.bytes)) != std::string::npos;
    })) << "the unit never received the 49 command bytes";

    // The read returns the unit's answer: 01, then the block the unit now holds.
    const auto read = device().ReadDeviceParams(kKts);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 45u);
    EXPECT_EQ(static_cast<std::uint8_t>((*read)[0]), 1);
    const auto file = platform::ReadFile(settings);
    ASSERT_TRUE(file);
    EXPECT_EQ(read->substr(1, 26), file->substr(0, 26));
    EXPECT_EQ(read->substr(1, 4), std::string("\x0a\x01\x02\x03", 4));  // the unit took its new address
    EXPECT_EQ(read->substr(27), std::string(18, '\0'));

    // The search hands PKService its command file, which the mailbox takes.
    EXPECT_EQ(device().SearchDevices(), "");
    EXPECT_TRUE(Eventually([&] { return !fs::exists(root_ / "PKService/stopreaVARNET_K1O00000"); }, 20000));
}

namespace {

// One PKHttp per installation: a second one exits at once, even with a
// console port of its own free, and the first goes on serving.
TEST_F(ConsoleLogin, SecondServerOfAnInstallationExits) {
    Fixture();
    ::setenv("PHONARK_ROOT", root_.c_str(), 1);
    std::string error;
    const pid_t first = platform::Spawn((root_ / "PKHttpServer/PKHttp").string(), {}, &error);
    ASSERT_GT(first, 0) << error;
    sim::ConsoleClient probe("127.0.0.1", port_, "", 1000);
    ASSERT_TRUE(Eventually([&] { return probe.Probe().has_value(); }, 20000));
    const std::uint16_t other = e2e::FreePort();
    ASSERT_TRUE(platform::WriteFileAtomic((root_ / "registry.ini").string(),
                                          "[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=" + std::to_string(other) + "\r\n"));
    const pid_t second = platform::Spawn((root_ / "PKHttpServer/PKHttp").string(), {}, &error);
    ::unsetenv("PHONARK_ROOT");
    ASSERT_GT(second, 0) << error;
    int status = -1;
    const bool ended = Eventually([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 10000);
    if (!ended) platform::EndProcess(second, 0);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(sim::ConsoleClient("127.0.0.1", other, "", 500).Probe().has_value());
    EXPECT_TRUE(probe.Probe().has_value()) << "the first server goes on";
    platform::EndProcess(first, 5000);
}

}  // namespace
