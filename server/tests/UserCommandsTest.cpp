// The user commands: duplicates, first-match edits and deletes, exact
// names, flags, the user cap, requests cut short, and rights that change
// between two commands of one console.
#include "server/SettingsCommand.h"
#include "server/tests/ServerFixture.h"

namespace server_test {
namespace {

namespace console = shared::console;
using Fields = sim::ConsoleClient::UserFields;

class UserCommandsTest : public ServerTest {
  protected:
    void StartAndLogIn() {
        WriteUsers(Users());
        Start();
        ASSERT_EQ(Console(2).Login("admin", "adminpw").outcome, console::LoginOutcome::Accepted);
    }
    const std::vector<shared::UserData>& List() const { return hub_->State()->settings.users; }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& u : List()) out.push_back(u.name);
        return out;
    }
    // The users as the file holds them.
    std::vector<shared::UserData> FileUsers() const {
        const std::string bytes = Read("data");
        auto s = shared::DecodeUserSettings({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                            shared::DefaultScrambleKey());
        return s ? s->users : std::vector<shared::UserData>{};
    }
};

TEST_F(UserCommandsTest, DuplicatesChangeAllPasswordsButEditAndDeleteTheFirstOnly) {
    StartAndLogIn();
    auto admin = Console(2);
    ASSERT_TRUE(admin.AddUser({"Иван", "1", true, true, false, false, "101", "первый"}));
    ASSERT_TRUE(admin.AddUser({"Иван", "2", true, false, true, true, "102", "второй"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"admin", "listener", "deleter", "setup", "plain", "inactive", "Иван", "Иван"}));
    const shared::UserData second{"Иван", "2", "102", "второй", true, false, true, true};
    EXPECT_EQ(List()[7], second);

    ASSERT_TRUE(admin.ChangePassword("Иван", "новый"));
    EXPECT_EQ(List()[6].password, "новый");
    EXPECT_EQ(List()[7].password, "новый");

    ASSERT_TRUE(admin.EditUser("Иван", {"Пётр", "ignored", false, false, false, true, "103", "правка"}));
    EXPECT_EQ(List()[6], (shared::UserData{"Пётр", "новый", "103", "правка", false, false, false, true}));
    EXPECT_EQ(List()[7].name, "Иван");

    ASSERT_TRUE(admin.DeleteUser("Иван"));
    EXPECT_EQ(Names().back(), "Пётр");
    EXPECT_EQ(FileUsers(), List());
}

// Names match exactly; a command that matches nobody changes nothing but
// still writes the file.
TEST_F(UserCommandsTest, UnknownAndCaseDifferentNamesMatchNobody) {
    StartAndLogIn();
    auto admin = Console(2);
    const auto before = List();
    for (const std::string name : {"Plain", "PLAIN", "plai", "nobody"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(platform::RemoveFile(Manager() + "/data"));
        ASSERT_TRUE(admin.ChangePassword(name, "x"));
        ASSERT_TRUE(admin.DeleteUser(name));
        ASSERT_TRUE(admin.EditUser(name, {"renamed", "", true, true, true, true, "", ""}));
        EXPECT_EQ(List(), before);
        EXPECT_EQ(FileUsers(), before);
    }
}

TEST_F(UserCommandsTest, OnlyTheFlagTextOneIsTrue) {
    StartAndLogIn();
    auto admin = Console(2);
    int n = 0;
    for (const std::string flag : {"0", " ", "y", "", "Y", "\x01"}) {
        SCOPED_TRACE("flag '" + flag + "'");
        const std::string name = "u" + std::to_string(++n);
        ASSERT_TRUE(admin.Request('f', {{name, 100}, {"pw", 100}, {flag, 1}, {flag, 1}, {"1", 1}, {flag, 1},
                                        {"", 500}, {"", 100}}));
        const auto& u = List().back();
        EXPECT_EQ(u.name, name);
        EXPECT_FALSE(u.active);
        EXPECT_FALSE(u.mayListen);
        EXPECT_TRUE(u.maySetup);
        EXPECT_FALSE(u.mayDelete);
    }
}

TEST_F(UserCommandsTest, DeletingTheAdministratorMakesTheNextUserAdministrator) {
    StartAndLogIn();
    ASSERT_TRUE(Console(2).DeleteUser("admin"));
    EXPECT_EQ(List().front().name, "listener");
    // The new first user may manage users; the old administrator is gone.
    ASSERT_EQ(Console(3).Login("listener", "l").outcome, console::LoginOutcome::Accepted);
    ASSERT_TRUE(Console(3).ChangePassword("plain", "neu"));
    EXPECT_EQ(List()[3].password, "neu");
    ASSERT_TRUE(Console(2).ChangePassword("plain", "admin was here"));
    EXPECT_EQ(List()[3].password, "neu");
}

TEST_F(UserCommandsTest, ARequestCutShortChangesNothing) {
    StartAndLogIn();
    const std::string data = Read("data");
    shared::FieldWriter w;
    w.Raw(console::LetterField('f'));
    w.Text("late", 100);
    w.Text("pw", 100);
    w.Text("1", 1);
    {
        auto stream = platform::net::TcpStream::Connect("127.0.0.1", hub_->ConsolePort(), 5000, "127.0.0.2");
        ASSERT_TRUE(stream);
        ASSERT_TRUE(stream->WriteAll(w.Bytes()));
    }  // the console goes away mid-request
    ASSERT_TRUE(Console(2).AddUser({"whole", "p", true, false, false, false, "", ""}));
    EXPECT_EQ(Names().back(), "whole");
    EXPECT_EQ(List().size(), Users().users.size() + 1);
}

TEST_F(UserCommandsTest, AddUserBeyondTheCapIsRefused) {
    auto users = Users();
    while (users.users.size() < server::kMaxUsers)
        users.users.push_back({"u" + std::to_string(users.users.size()), "p", "", "", true, false, false, false});
    WriteUsers(users);
    Start();
    ASSERT_EQ(Console(2).Login("admin", "adminpw").outcome, console::LoginOutcome::Accepted);
    ASSERT_TRUE(Console(2).AddUser({"one too many", "p", true, false, false, false, "", ""}));
    EXPECT_EQ(List().size(), server::kMaxUsers);
    ASSERT_TRUE(Console(2).DeleteUser("u999"));
    ASSERT_TRUE(Console(2).AddUser({"fits", "p", true, false, false, false, "", ""}));
    EXPECT_EQ(List().back().name, "fits");
}

// Rights are checked at each command, so an edit takes effect at once.
TEST_F(UserCommandsTest, AUserWhoLostARightIsRefusedAtItsNextCommand) {
    StartAndLogIn();
    auto setup = Console(3);
    ASSERT_EQ(setup.Login("setup", "s").outcome, console::LoginOutcome::Accepted);
    console::SaveSettingsRequest q;
    q.settings.archiveRoot = "/first";
    q.settings.monoFormat = q.settings.stereoFormat = shared::WavFormat::Pcm8Mono();
    ASSERT_TRUE(setup.SaveSettings(q));
    EXPECT_EQ(hub_->State()->settings.archiveRoot, "/first");
    // Users are the administrator's alone.
    ASSERT_TRUE(setup.AddUser({"mine", "p", true, true, true, true, "", ""}));
    EXPECT_EQ(List().size(), Users().users.size());

    ASSERT_TRUE(Console(2).EditUser("setup", {"setup", "", true, false, false, false, "", ""}));
    q.settings.archiveRoot = "/second";
    ASSERT_TRUE(setup.SaveSettings(q));
    EXPECT_EQ(hub_->State()->settings.archiveRoot, "/first");
    EXPECT_EQ(List()[3].password, "s");  // the edit kept the password
}

}  // namespace
}  // namespace server_test
