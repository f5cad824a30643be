// The scripted test console against a running server: its commands, its
// push receiver and its exit code.
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "platform/Net.h"
#include "platform/Process.h"
#include "server/tests/ServerFixture.h"

namespace server_test {
namespace {

class ConsoleSimTest : public ServerTest {
  protected:
    // Runs the script; its exit code, and its standard output in `out`.
    int Run(const std::string& script, std::string* out = nullptr) {
        const std::string path = Root() + "script.txt";
        const std::string output = Root() + "out.txt";
        std::ofstream(path) << "server 127.0.0.1 " << hub_->ConsolePort() << "\n" << script;
        const pid_t pid = platform::Spawn("/bin/sh", {"-c", std::string(PK_CONSOLESIM) + " --script '" + path +
                                                                "' > '" + output + "'"});
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        if (out) *out = platform::ReadFile(output).value_or("");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(ConsoleSimTest, ScriptsRunAndFailAtTheFirstUnmetExpectation) {
    WriteUsers(Users());
    Start();
    std::string out;
    ASSERT_EQ(Run("as 127.0.0.3\nlogin admin adminpw\nexpect login accepted\nprobe\n"
                  "fetch w probe 30 again 20 > " + Root() + "probe.bin\n"
                  "query j\nlogin admin bad\nexpect login refused\n",
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("login accepted: 6 users, 0 lines, 0 languages"), std::string::npos) << out;
    EXPECT_NE(out.find("probe: 100000001 100000002"), std::string::npos);
    EXPECT_EQ(Read("../probe.bin").size(), 20u);
    EXPECT_TRUE(hub_->Consoles().empty());  // the "query j" was a logout

    EXPECT_EQ(Run("login admin bad\nexpect login accepted\nprobe\n"), 1);  // stops at line 3 of the script
    EXPECT_EQ(Run("no such command\n"), 1);
}

TEST_F(ConsoleSimTest, WaitsForAPushOnItsReceiver) {
    Start();
    // A free port for the receiver, then a push sent to it while the script waits.
    std::uint16_t port = 0;
    {
        platform::net::TcpListener l;
        ASSERT_TRUE(l.Listen("127.0.0.5", 0));
        port = l.Port();
    }
    std::thread sender([&] {
        for (int i = 0; i < 200; ++i) {
            if (auto s = platform::net::TcpStream::Connect("127.0.0.5", port, 500)) {
                s->WriteAll(shared::console::LetterField('d') + shared::TextToField("1", 1));
                s->SetReadTimeout(2000);
                std::string ack;
                s->ReadToEnd(ack, 4);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ(Run("as 127.0.0.5\nlisten " + std::to_string(port) + "\nexpect push d 10000\n"), 0);
    sender.join();
    EXPECT_EQ(Run("as 127.0.0.5\nlisten 0\nexpect push b 100\n"), 1);
}

}  // namespace
}  // namespace server_test
