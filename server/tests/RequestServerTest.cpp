// The request frame: admission, the console registry and its file, Logout,
// ServerProbe, time-outs and the connection cap.
#include <sys/stat.h>

#include <thread>

#include "platform/Net.h"
#include "platform/tests/Wait.h"
#include "server/tests/ServerFixture.h"
#include "shared/ConsoleListFile.h"

namespace server_test {
namespace {

using shared::console::Admission;
using testing_support::Eventually;

TEST_F(ServerTest, AdmissionByClassAndUser) {
    WriteUsers(Users());
    Start();
    const char* peers[] = {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15"};
    const char* names[] = {"admin", "listener", "deleter", "setup", "plain", "inactive"};
    for (int i = 0; i < 6; ++i) hub_->RegisterConsole(peers[i], names[i]);
    hub_->RegisterConsole("127.0.0.16", "nobody");  // a user that does not exist

    struct Case {
        const char* peer;
        bool any, loggedIn, listen, del, setup, admin;
    };
    const Case cases[] = {
        {"127.0.0.10", true, true, true, true, true, true},        // administrator, no rights of its own
        {"127.0.0.11", true, true, true, false, false, false},     // mayListen
        {"127.0.0.12", true, true, false, true, false, false},     // mayDelete
        {"127.0.0.13", true, true, false, false, true, false},     // maySetup
        {"127.0.0.14", true, true, false, false, false, false},    // no rights
        {"127.0.0.15", true, false, false, false, false, false},   // inactive, every right
        {"127.0.0.16", true, false, false, false, false, false},   // no such user
        {"127.0.0.99", true, false, false, false, false, false},   // unregistered address
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        EXPECT_EQ(hub_->Admitted(Admission::AnyPeer, c.peer), c.any);
        EXPECT_EQ(hub_->Admitted(Admission::LoggedIn, c.peer), c.loggedIn);
        EXPECT_EQ(hub_->Admitted(Admission::Listen, c.peer), c.listen);
        EXPECT_EQ(hub_->Admitted(Admission::Delete, c.peer), c.del);
        EXPECT_EQ(hub_->Admitted(Admission::Setup, c.peer), c.setup);
        EXPECT_EQ(hub_->Admitted(Admission::Administrator, c.peer), c.admin);
    }
}

TEST_F(ServerTest, RefusedUnknownAndCapitalLettersCloseWithoutAnAnswer) {
    WriteUsers(Users());
    Start();
    ASSERT_EQ(Console(2).Login("plain", "p").outcome, shared::console::LoginOutcome::Accepted);
    const std::string serial = "VARNET_KM400001";
    struct Case {
        std::string request;
    };
    const Case cases[] = {
        {"A" + std::string(1, '\0') + std::string(200, 'x')},  // capital letter: no command
        {std::string(2, '\0')},                                 // empty letter field
        {"#" + std::string(1, '\0')},                           // a letter the table does not list
        // SetLineMessage needs the setup right, which "plain" lacks.
        {shared::console::LetterField('1') + shared::TextToField(serial, 30) + shared::TextToField("1", 2) +
         shared::TextToField("0", 2) + shared::TextToField("/srv/a.wav", 500)},
    };
    for (const auto& c : cases) {
        const auto answer = Console(2).Exchange(c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, "");
    }
    EXPECT_FALSE(platform::FileExists(Manager() + "/" + serial + "Line1"));
    EXPECT_EQ(hub_->Consoles().size(), 1u);  // nothing changed
}

TEST_F(ServerTest, ConsoleListFileFollowsLoginsAndLogouts) {
    WriteUsers(Users());
    Start();
    using shared::ConsoleEntry;
    ASSERT_EQ(Console(2).Login("admin", "adminpw").outcome, shared::console::LoginOutcome::Accepted);
    ASSERT_EQ(Console(3).Login("plain", "p").outcome, shared::console::LoginOutcome::Accepted);
    // A second login from one address: one entry, the second user.
    ASSERT_EQ(Console(2).Login("plain", "p").outcome, shared::console::LoginOutcome::Accepted);
    EXPECT_EQ(Read("ondata"), shared::EncodeConsoleList({{"127.0.0.2", "plain"}, {"127.0.0.3", "plain"}}));
    struct stat st{};
    ASSERT_EQ(::stat((Manager() + "/ondata").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // ... and its commands are admitted by the second user's rights.
    EXPECT_FALSE(hub_->Admitted(Admission::Administrator, "127.0.0.2"));

    ASSERT_TRUE(Console(2).Logout());
    EXPECT_EQ(Read("ondata"), shared::EncodeConsoleList({{"127.0.0.3", "plain"}}));
    ASSERT_TRUE(Console(4).Logout());  // not registered: nothing changes
    EXPECT_EQ(hub_->Consoles(), (std::vector<ConsoleEntry>{{"127.0.0.3", "plain"}}));
    ASSERT_TRUE(Console(3).Logout());
    EXPECT_FALSE(platform::FileExists(Manager() + "/ondata"));
}

TEST_F(ServerTest, RegistryComesBackOnlyWithTheRestartMarker) {
    WriteUsers(Users());
    const std::vector<shared::ConsoleEntry> two = {{"127.0.0.2", "admin"}, {"127.0.0.3", "plain"}};
    for (bool marker : {true, false}) {
        SCOPED_TRACE(marker);
        hub_.reset();
        ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/ondata", shared::EncodeConsoleList(two)));
        if (marker) {
            ASSERT_TRUE(platform::TouchFile(Manager() + "/restart"));
        }
        Start();
        EXPECT_EQ(hub_->Consoles(), marker ? two : std::vector<shared::ConsoleEntry>{});
        EXPECT_FALSE(platform::FileExists(Manager() + "/restart"));
    }
}

TEST_F(ServerTest, ProbeAnswersAnyPeer) {
    Start();  // no users at all
    const auto answer = Console(7).Probe("anything", "else");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, server::TForm1::kProbeAnswer1);
    EXPECT_EQ(answer->second, server::TForm1::kProbeAnswer2);
}

TEST_F(ServerTest, IdleAndSlowRequestsEndAtTheReadTimeOut) {
    registry_ += "requestreadtimeoutms=150\r\n";
    Start();
    // Half a probe, then nothing: the server closes the connection.
    const auto answer = Console(2).ExchangeSlowly({std::string("w\0", 2) + "abc"}, 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "");
    // A slow console whose every piece arrives in time is served.
    const auto slow = Console(2).ExchangeSlowly(
        {std::string("w", 1), std::string(1, '\0'), std::string(30, 'x'), std::string(20, 'y')}, 20);
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->size(), 20u);
}

TEST_F(ServerTest, ConnectionsBeyondTheCapAreClosedUnserved) {
    registry_ += "maxconnections=2\r\n";
    Start();
    std::vector<platform::net::TcpStream> idle;
    for (int i = 0; i < 2; ++i) {
        auto s = platform::net::TcpStream::Connect("127.0.0.1", hub_->ConsolePort(), 2000);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->WriteAll(std::string("w\0", 2)));  // held inside the probe
        idle.push_back(std::move(*s));
    }
    // Wait until both are being served, then a third is refused.
    ASSERT_TRUE(Eventually([&] { return !Console(2).Probe(); }, 5000));
    idle.clear();
    EXPECT_TRUE(Eventually([&] { return Console(2).Probe().has_value(); }, 5000));
}

TEST_F(ServerTest, ShutdownEndsConnectionsThatWaitForTheirFields) {
    Start();
    auto s = platform::net::TcpStream::Connect("127.0.0.1", hub_->ConsolePort(), 2000);
    ASSERT_TRUE(s);
    // The first half of a probe, answered: the server now waits for the rest.
    ASSERT_TRUE(s->WriteAll(std::string("w\0", 2) + std::string(30, 'x')));
    s->SetReadTimeout(5000);
    char first[10];
    ASSERT_TRUE(s->ReadExact(first, sizeof first));
    hub_->Shutdown();  // returns although the request never completes
    std::string rest;
    EXPECT_TRUE(s->ReadToEnd(rest, 100));
    EXPECT_EQ(rest, "");
}

}  // namespace
}  // namespace server_test
