// A temporary install root with an in-process console server on a free
// port, and test consoles from chosen 127.0.0.N addresses.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "server/TForm1.h"
#include "shared/UserSettingsFile.h"
#include "sim/ConsoleClient.h"

namespace server_test {

namespace fs = std::filesystem;

// admin first; then one user per right, one without rights, one inactive.
inline shared::UserSettings Users() {
    shared::UserSettings s;
    s.users = {{"admin", "adminpw", "", "Администратор", true, false, false, false},
               {"listener", "l", "101", "", true, true, false, false},
               {"deleter", "d", "", "", true, false, false, true},
               {"setup", "s", "", "", true, false, true, false},
               {"plain", "p", "101;102", "оператор", true, false, false, false},
               {"inactive", "i", "", "", false, true, true, true}};
    s.archiveRoot = "/srv/архив";
    s.databaseFolder = "/srv/db";
    s.minDuration = 2;
    s.numberSource = 2;
    s.monoFormat = {shared::WavFormat::Pcm8Mono(), {}};
    s.stereoFormat = {shared::WavFormat::ALawStereo(), {}};
    return s;
}

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("pkserver-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "PKManager");
        registry_ = "[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=0\r\nbindaddress=127.0.0.1\r\n"
                    "failedlogindelayms=0\r\n";
    }
    void TearDown() override {
        hub_.reset();
        fs::remove_all(root_);
    }

    std::string Root() const { return root_.string() + "/"; }
    std::string Manager() const { return (root_ / "PKManager").string(); }

    void WriteUsers(const shared::UserSettings& s) {
        const auto bytes = shared::EncodeUserSettings(s, shared::DefaultScrambleKey());
        ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/data", std::string(bytes.begin(), bytes.end())));
    }
    void Start(platform::Clock& clock = platform::RealClock()) {
        ASSERT_TRUE(platform::WriteFileAtomic(Root() + "registry.ini", registry_));
        hub_ = std::make_unique<server::TForm1>(Root(), clock);
        std::string error;
        ASSERT_TRUE(hub_->FormCreate(&error)) << error;
    }
    // A console at 127.0.0.<n>.
    sim::ConsoleClient Console(int n) const {
        return sim::ConsoleClient("127.0.0.1", hub_->ConsolePort(), "127.0.0." + std::to_string(n), 5000);
    }
    std::string Read(const std::string& name) const {
        return platform::ReadFile(Manager() + "/" + name).value_or("<missing>");
    }

    fs::path root_;
    std::string registry_;
    std::unique_ptr<server::TForm1> hub_;
};

}  // namespace server_test
