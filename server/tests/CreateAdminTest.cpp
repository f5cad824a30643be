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
