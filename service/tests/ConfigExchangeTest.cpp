// The configuration exchange of one reader against a simulated unit that
// answers the query inside its live stream: read-backs, settings writes,
// silent units, a settings file that cannot be written, and the KM4 level
// bytes from offset.txt.
#include <gtest/gtest.h>

#include <thread>

#include "service/ConfigExchange.h"
#include "service/GetKVOThread.h"
#include "service/UsbReader.h"
#include "service/tests/UnitsFixture.h"
#include "shared/DeviceCommand.h"
#include "shared/KvoParamBlock.h"

namespace fs = std::filesystem;
using units_test::UnitsFixture;

namespace {

class Exchange : public UnitsFixture {
  protected:
    service::UsbReader& Reader(const std::string& serial, const std::string& family, std::uint8_t mode = 1) {
        sim::UnitSpec unitSpec;
        unitSpec.serial = serial;
        unitSpec.family = family;
        unitSpec.rate = 64000;
        unitSpec.mode = mode;
        EXPECT_TRUE(server_->AddUnit(unitSpec));
        EXPECT_TRUE(server_->Plug(serial));
        const auto f = family == "kts"   ? service::UsbFamily::KTS
                       : family == "kvo" ? service::UsbFamily::KVO
                                         : service::UsbFamily::KM4;
        readers_.push_back(std::make_unique<service::UsbReader>(*hub_, f, serial));
        readers_.back()->Open();
        return *readers_.back();
    }
    // Runs the exchange as the reader's pass would, moving the virtual time
    // over the pause after a command.
    bool Run(service::ConfigExchange& exchange) {
        std::atomic<bool> ran{false}, done{false};
        std::thread t([&] {
            ran = exchange.RunIfPending({});
            done = true;
        });
        // The virtual time moves on while the exchange runs (its pause after
        // a command sleeps on it; its reads take real time).
        units_test::Eventually([&] {
            clock_.Advance(50);
            return done.load();
        });
        t.join();
        return ran;
    }
    std::vector<std::uint8_t> Command(const std::string& serial, shared::Ipv4Address ip, std::uint8_t mode) {
        shared::DeviceBlock block = shared::DeviceBlock::Parse(server_->ConfigOf(serial)->block).value();
        block.deviceIp = ip;
        block.transferMode = mode;
        const auto c = shared::DeviceCommand::Build(server_->ConfigOf(serial)->mac, block);
        return {c.bytes.begin(), c.bytes.end()};
    }
    std::optional<std::string> SettingsFile(const std::string& serial) {
        return platform::ReadFile((root_ / "PKManager" / serial).string());
    }
    std::vector<std::string> Writes(const std::string& serial) {
        std::vector<std::string> out;
        for (const auto& e : Events(serial))
            if (e.starts_with("write ")) out.push_back(e);
        return out;
    }
    std::optional<shared::Ipv4Address> EthAddress(const std::string& serial) {
        std::lock_guard lock(hub_->ethListMutex);
        for (const auto& e : hub_->ethTable)
            if (e.serial == serial) return e.ipv4;
        return std::nullopt;
    }
    void TearDown() override {
        readers_.clear();
        UnitsFixture::TearDown();
    }

    std::vector<std::unique_ptr<service::UsbReader>> readers_;
    const std::string kQuery = "write 9 060504030201515545";
};

}  // namespace

TEST_F(Exchange, ReadBackKeepsTheAnswerAndRegistersAnEthernetUnitOnce) {
    for (std::uint8_t mode : {1, 3, 2}) {
        const std::string serial = "VARNET_KT1S000" + std::to_string(mode);
        auto& reader = Reader(serial, "kts", mode);
        service::ConfigExchange exchange(reader, service::DeviceBlockFamily(40000));
        EXPECT_FALSE(exchange.RunIfPending({})) << "nothing pending: no exchange";
        ASSERT_TRUE(reader.requests.Offer(service::ConfigRequests::Kind::Read));
        EXPECT_TRUE(Run(exchange));
        EXPECT_EQ(Writes(serial), std::vector<std::string>{kQuery});
        const auto block = server_->ConfigOf(serial)->block;
        std::string expected(block.begin(), block.begin() + 21);
        expected.append(5, '\0');
        EXPECT_EQ(SettingsFile(serial), expected) << "mode " << int(mode);
        EXPECT_EQ(exchange.transferMode, mode);
        // Only mode 2 registers the unit for capture; a second read-back adds
        // no second entry.
        EXPECT_EQ(EthAddress(serial).has_value(), mode == 2);
        ASSERT_TRUE(reader.requests.Offer(service::ConfigRequests::Kind::Read));
        EXPECT_TRUE(Run(exchange));
        std::lock_guard lock(hub_->ethListMutex);
        EXPECT_EQ(std::count_if(hub_->ethTable.begin(), hub_->ethTable.end(),
                                [&](const shared::ipen& e) { return e.serial == serial; }),
                  mode == 2 ? 1 : 0);
    }
}

TEST_F(Exchange, WriteSendsTheCommandThenTheQueryAndKeepsTheCommandsBlock) {
    const std::string serial = "VARNET_KT1S0004";
    auto& reader = Reader(serial, "kts");
    service::ConfigExchange exchange(reader, service::DeviceBlockFamily(40000));
    // A unit known at one address and moved to another by the console.
    const std::uint8_t oldIp[] = {192, 168, 0, 5};
    hub_->RegisterIpDevice(serial, oldIp);
    hub_->WatchIpDevice(serial, oldIp);
    const auto command = Command(serial, {10, 1, 2, 3}, 2);
    ASSERT_TRUE(reader.requests.Offer(service::ConfigRequests::Kind::Write, command));
    EXPECT_TRUE(Run(exchange));
    EXPECT_EQ(Writes(serial), (std::vector<std::string>{"write 49 " + units_test::HexOf(command), kQuery}));
    EXPECT_EQ(SettingsFile(serial), std::string(command.begin() + 15, command.begin() + 41));
    EXPECT_EQ(server_->ConfigOf(serial)->adopted, 1);
    EXPECT_EQ(exchange.transferMode, 2);
    EXPECT_EQ(EthAddress(serial), (shared::Ipv4Address{10, 1, 2, 3}));
    std::lock_guard lock(hub_->ethListMutex);
    ASSERT_EQ(hub_->watchList.size(), 1u);
    EXPECT_EQ(hub_->watchList[0].ipv4, (shared::Ipv4Address{10, 1, 2, 3}));
}

TEST_F(Exchange, BothRequestsPendingReadBackOnly) {
    const std::string serial = "VARNET_KT1S0005";
    auto& reader = Reader(serial, "kts");
    service::ConfigExchange exchange(reader, service::DeviceBlockFamily(40000));
    ASSERT_TRUE(reader.requests.Offer(service::ConfigRequests::Kind::Write, Command(serial, {10, 0, 0, 9}, 3)));
    ASSERT_TRUE(reader.requests.Offer(service::ConfigRequests::Kind::Read));
    EXPECT_TRUE(Run(exchange));
    EXPECT_EQ(Writes(serial), std::vector<std::string>{kQuery});
    EXPECT_EQ(exchange.transferMode, 1);
    EXPECT_FALSE(reader.requests.Pending()) << "a request is served at most once";
    reader.requests.Close();
    EXPECT_FALSE(reader.requests.Offer(service::ConfigRequests::Kind::Read)) << "a leaving reader takes none";
}

TEST_F(Exchange, SilentUnitAndUnwritableFile) {
    const std::string serial = "VARNET_KT1S0006";
    auto& reader = Reader(serial, "kts");
    ASSERT_TRUE(server_->Say(serial, {"config", "silent"}));
    service::ConfigExchange exchange(reader, service::DeviceBlockFamily(40000));
    ASSERT_TRUE(reader.requests.Offer(service::ConfigRequests::Kind::Read));
    EXPECT_TRUE(Run(exchange));
    EXPECT_FALSE(SettingsFile(serial)) << "no answer: no file";
    EXPECT_EQ(exchange.transferMode, 1);

    // A write to a unit that does not answer still keeps the command's block.
    const auto command = Command(serial, {10, 0, 0, 6}, 2);
    ASSERT_TRUE(reader.requests.Offer(service::ConfigRequests::Kind::Write, command));
    EXPECT_TRUE(Run(exchange));
    EXPECT_EQ(SettingsFile(serial), std::string(command.begin() + 15, command.begin() + 41));
    EXPECT_EQ(exchange.transferMode, 2);

    // A file that cannot be written: logged, the old state stays, nothing
    // is registered anew.
    fs::remove(root_ / "PKManager" / serial);
    fs::create_directories(root_ / "PKManager" / serial / "x");
    ASSERT_TRUE(reader.requests.Offer(service::ConfigRequests::Kind::Write, Command(serial, {10, 0, 0, 99}, 2)));
    EXPECT_TRUE(Run(exchange));
    EXPECT_NE(Log().find(serial + " - Ошибка записи файла настроек"), std::string::npos) << Log();
    EXPECT_EQ(exchange.deviceIp, (shared::Ipv4Address{10, 0, 0, 6}));
    EXPECT_EQ(EthAddress(serial), (shared::Ipv4Address{10, 0, 0, 6}));
}

TEST_F(Exchange, Km4LevelsComeFromOffsetFile) {
    const struct {
        std::optional<std::string> offsets;  // nullopt: no offset.txt
        bool sent;
    } cases[] = {
        {"A0A1A2A3", true}, {"a0a1a2a3xyz", true}, {std::nullopt, false}, {"A0A1A2", false}, {"A0A1A2G3", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string serial = "VARNET_KM400" + std::to_string(10 + n++);
        auto& reader = Reader(serial, "km4");
        service::ConfigExchange exchange(reader, service::Km4Family((root_ / "PKManager").string(), [](auto) {}));
        fs::remove(root_ / "PKManager/offset.txt");
        if (c.offsets) Write("PKManager/offset.txt", *c.offsets);
        auto command = Command(serial, {10, 0, 0, 4}, 1);
        ASSERT_TRUE(reader.requests.Offer(service::ConfigRequests::Kind::Write, command));
        EXPECT_TRUE(Run(exchange));
        if (c.sent) {
            command[36] = 0xFF;
            for (int i = 0; i < 4; ++i) command[37 + i] = static_cast<std::uint8_t>(0xA0 + i);
            EXPECT_EQ(Writes(serial), (std::vector<std::string>{"write 49 " + units_test::HexOf(command), kQuery}));
        } else {
            EXPECT_EQ(Writes(serial), std::vector<std::string>{kQuery}) << "nothing sent";
        }
        EXPECT_EQ(SettingsFile(serial), std::string(command.begin() + 15, command.begin() + 41));
    }
    // A read-back gives the whole block and rewrites offset.txt from it.
    auto& reader = Reader("VARNET_KM400020", "km4");
    service::ConfigExchange exchange(reader, service::Km4Family((root_ / "PKManager").string(), [](auto) {}));
    ASSERT_TRUE(reader.requests.Offer(service::ConfigRequests::Kind::Read));
    EXPECT_TRUE(Run(exchange));
    const auto block = server_->ConfigOf("VARNET_KM400020")->block;
    EXPECT_EQ(SettingsFile("VARNET_KM400020"), std::string(block.begin(), block.end()));
    EXPECT_EQ(platform::ReadFile((root_ / "PKManager/offset.txt").string()), std::string("90909090"));
}

TEST_F(Exchange, KvoSettingsAreComparedWithTheAnswer) {
    enum class File { Answer, Kept, Deleted };
    const struct {
        const char* what;
        std::vector<std::string> say;  // to the unit first
        bool write;
        std::uint8_t mode;  // of the settings written
        File file;
    } cases[] = {
        {"read-back", {}, false, 1, File::Answer},
        {"write echoed", {}, true, 3, File::Answer},
        {"write that differs", {"config", "refuse"}, true, 3, File::Kept},
        {"no answer to a read-back", {"config", "silent"}, false, 1, File::Deleted},
        {"no answer to a write", {"config", "silent"}, true, 3, File::Deleted},
        {"write to Ethernet mode", {}, true, 2, File::Answer},
    };
    const std::string query = "write 13 00010203040506075155455259";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string serial = "VARNET_KVO0010" + std::to_string(++n);
        auto& reader = Reader(serial, "kvo");
        if (!c.say.empty()) {
            ASSERT_TRUE(server_->Say(serial, c.say));
        }
        const auto path = root_ / "PKManager" / serial;
        Write("PKManager/" + serial, "old settings");
        service::ConfigExchange exchange(reader, service::KvoConfigFamily());

        auto block = shared::KvoParamBlock::Parse(server_->ConfigOf(serial)->kvoBlock).value();
        block.deviceIp = {10, 0, 0, static_cast<std::uint8_t>(n)};
        block.transferMode = c.mode;
        const auto command = shared::KvoCommandContent(block);
        ASSERT_TRUE(c.write ? reader.requests.Offer(service::ConfigRequests::Kind::Write, command)
                            : reader.requests.Offer(service::ConfigRequests::Kind::Read));
        EXPECT_TRUE(Run(exchange));

        // A write sends the lead bytes and the block's first 45 bytes.
        std::vector<std::string> writes;
        if (c.write) writes.push_back("write 53 " + units_test::HexOf(std::span(command).first(53)));
        writes.push_back(query);
        EXPECT_EQ(Writes(serial), writes);
        const auto unitBlock = server_->ConfigOf(serial)->kvoBlock;
        switch (c.file) {
            case File::Answer:
                EXPECT_EQ(SettingsFile(serial), std::string(unitBlock.begin() + 6, unitBlock.begin() + 206));
                break;
            case File::Kept:
                EXPECT_EQ(SettingsFile(serial), "old settings");
                break;
            case File::Deleted:
                EXPECT_FALSE(fs::exists(path));
                break;
        }
        if (c.write && c.file == File::Answer) {
            EXPECT_EQ(SettingsFile(serial)->substr(0, 4), std::string("\x0a\0\0", 3) + char(n));
            EXPECT_EQ(exchange.transferMode, c.mode);
        }
        // Ethernet mode registers the unit by its serial's MAC.
        std::lock_guard lock(hub_->ethListMutex);
        const bool registered = std::any_of(hub_->ethTable.begin(), hub_->ethTable.end(),
                                            [&](const shared::ipen& e) { return e.serial == serial; });
        EXPECT_EQ(registered, c.mode == 2 && c.file == File::Answer);
    }
}
