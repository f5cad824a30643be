#include <sys/stat.h>

#include "server/CreateAdmin.h"
#include "server/tests/ServerFixture.h"

namespace server_test {
namespace {

TEST_F(ServerTest, CreateAdminOnlyOnAFreshInstallation) {
    std::string error;
    ASSERT_TRUE(server::CreateAdmin(Root(), "admin", "пароль", &error)) << error;
    EXPECT_FALSE(server::CreateAdmin(Root(), "second", "x", &error));
    EXPECT_FALSE(server::CreateAdmin(Root(), " blank", "x", &error));
    Start();
    EXPECT_EQ(Console(2).Login("admin", "пароль").outcome, shared::console::LoginOutcome::Accepted);
    EXPECT_EQ(hub_->State()->settings.users.size(), 1u);
    EXPECT_TRUE(hub_->State()->settings.users[0].maySetup);
}

}  // namespace
}  // namespace server_test

namespace server_test {
namespace {

TEST_F(ServerTest, SaveDataFileWritesWholeAndPublishes) {
    WriteUsers(Users());
    Start();
    const auto before = hub_->State();
    auto changed = before->settings;
    changed.users[1].password = "новый";
    changed.minDuration = 9;
    ASSERT_TRUE(hub_->SaveDataFile(changed));
    // Readers that took the old snapshot keep it whole; new readers see the change.
    EXPECT_EQ(before->settings.users[1].password, "l");
    EXPECT_EQ(hub_->State()->settings, changed);
    struct stat st{};
    ASSERT_EQ(::stat((Manager() + "/data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto bytes = Read("data");
    const auto decoded = shared::DecodeUserSettings(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), shared::DefaultScrambleKey());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, changed);
    EXPECT_EQ(Console(2).Login("listener", "новый").outcome, shared::console::LoginOutcome::Accepted);
}

}  // namespace
}  // namespace server_test

namespace server_test {
namespace {

TEST_F(ServerTest, UsesTheInstallationsScramblerKey) {
    const shared::ScrambleKey key(22, 0x5C);
    registry_ += "[SOFTWARE\\Phonark4]\r\nscramblekey=" + shared::FormatScrambleKey(key) + "\r\n";
    const auto bytes = shared::EncodeUserSettings(Users(), key);
    ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/data", std::string(bytes.begin(), bytes.end())));
    Start();
    EXPECT_EQ(Console(2).Login("admin", "adminpw").outcome, shared::console::LoginOutcome::Accepted);
    // --create-admin reads the same setting.
    fs::remove(Manager() + "/data");
    std::string error;
    ASSERT_TRUE(server::CreateAdmin(Root(), "first", "pw", &error)) << error;
    const auto written = Read("data");
    const auto decoded = shared::DecodeUserSettings(
        std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size()), key);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->users.at(0).name, "first");
}

}  // namespace
}  // namespace server_test
