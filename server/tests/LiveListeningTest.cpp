// Live listening: one chunk per completed flush of the listened recording,
// in the unit's chunk size, to the console's push port.
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "platform/tests/Wait.h"
#include "server/LiveListening.h"
#include "server/tests/ServerFixture.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"
#include "sim/PushReceiver.h"

namespace server_test {
namespace {

using testing_support::Eventually;

class LiveTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        std::filesystem::create_directories(root_ / "PKManager" / "TempData");
        WriteUsers(Users());
    }
    void TearDown() override {
        if (hub_) hub_->Shutdown();
        for (auto& t : sessions_) t.join();
        hub_.reset();
        receivers_.clear();
        ServerTest::TearDown();
    }
    // Push receivers at 127.0.0.2 and .3 on one port; both listen-capable users.
    void StartWithConsoles() {
        for (int i = 0; i < 2; ++i) {
            auto r = std::make_unique<sim::PushReceiver>();
            ASSERT_TRUE(r->Start("127.0.0." + std::to_string(i + 2), port_, sim::PushReceiver::Mode::Normal));
            port_ = r->Port();
            receivers_.push_back(std::move(r));
        }
        registry_ += "pushport=" + std::to_string(port_) + "\r\n";
        Start();
        hub_->RegisterConsole("127.0.0.2", "listener");
        hub_->RegisterConsole("127.0.0.3", "admin");
    }
    // 'l' from console n (2 or 3); the request runs until its session ends.
    void Listen(int n, const std::string& deviceAndLine) {
        sessions_.emplace_back([this, n, deviceAndLine] { Console(n).StartListening(deviceAndLine); });
    }
    std::string Audio(int n) {
        for (const auto& p : receivers_[n - 2]->Received())
            if (p.letter == 'e' && !p.closed) return p.body;
        return {};
    }
    // Appends `bytes` to a recording and closes it: one completed flush.
    void Flush(const std::string& name, const std::string& bytes) {
        const int fd = ::open((Manager() + "/TempData/" + name).c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    static std::string Header(const shared::WavFormat& f) {
        const auto h = shared::MakeWavHeader(shared::WavHeaderForm::Short44, f, 0);
        return std::string(h.begin(), h.end());
    }
    static std::string Bytes(std::size_t n, int seed) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
        return s;
    }
    bool AudioSize(int n, std::size_t size) {
        return receivers_[n - 2]->WaitUntil(
            [&](const std::vector<sim::ReceivedPush>& got) {
                for (const auto& p : got)
                    if (p.letter == 'e' && !p.closed && p.body.size() >= size) return true;
                return false;
            },
            10000);
    }

    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<sim::PushReceiver>> receivers_;
    std::vector<std::thread> sessions_;
};

TEST_F(LiveTest, OneChunkPerFlushInTheUnitsSize) {
    StartWithConsoles();
    const std::string km = shared::RecordingFileName{'3', {2024, 3, 5, 10, 0, 0}, "VARNET_KM400001", "2"}.Make();
    const std::string kt = shared::RecordingFileName{'3', {2024, 3, 5, 10, 0, 0}, "VARNET_KT100005", "21"}.Make();
    Flush(km, Header(shared::WavFormat::Pcm8Mono()));
    Flush(kt, Header(shared::WavFormat::ALawStereo()));
    Listen(2, "VARNET_KM4000012");
    Listen(3, "VARNET_KT10000521");
    ASSERT_TRUE(Eventually([&] { return hub_->Live().Sessions() == 2; }));

    // KM: 7999 bytes of audio (8043 in the file) are too few; at 8044 the
    // newest 8000 bytes go.
    const std::string a = Bytes(7999, 1), b = Bytes(1, 2);
    Flush(km, a);
    Flush(km, b);
    ASSERT_TRUE(AudioSize(2, 8000));
    EXPECT_EQ(Audio(2), a + b);
    // Growth of 3000: those bytes and zeros; of 40000: only the newest 8000.
    const std::string c = Bytes(3000, 3), d = Bytes(40000, 4);
    Flush(km, c);
    ASSERT_TRUE(AudioSize(2, 16000));
    Flush(km, d);
    ASSERT_TRUE(AudioSize(2, 24000));
    EXPECT_EQ(Audio(2).substr(8000), c + std::string(5000, '\0') + d.substr(32000));
    // The KT line's console has 16000-byte chunks of its own line only.
    const std::string e = Bytes(16000, 5);
    Flush(kt, e);
    ASSERT_TRUE(AudioSize(3, 16000));
    EXPECT_EQ(Audio(3), e);
    EXPECT_EQ(Audio(2).size(), 24000u);

    // 's' is answered "1" and ends the session; also without one.
    EXPECT_EQ(Console(2).StopListening(), std::optional<std::string>("1"));
    ASSERT_TRUE(Eventually([&] { return hub_->Live().Sessions() == 1; }));
    EXPECT_EQ(Console(4).StopListening(), std::optional<std::string>("1"));
}

TEST_F(LiveTest, SecondRequestSwitchesLinesAndAFailedWriteEndsTheSession) {
    StartWithConsoles();
    const std::string one = shared::RecordingFileName{'3', {2024, 3, 5, 10, 0, 0}, "VARNET_KT100005", "11"}.Make();
    const std::string two = shared::RecordingFileName{'3', {2024, 3, 5, 10, 0, 0}, "VARNET_KT100005", "12"}.Make();
    const std::string g729 = shared::RecordingFileName{'3', {2024, 3, 5, 10, 0, 0}, "VARNET01T000001", "1"}.Make();
    Flush(one, Header(shared::WavFormat::ALawStereo()));
    Flush(two, Header(shared::WavFormat::ALawStereo()));
    Flush(g729, Header(shared::WavFormat::G729Stereo()));
    Listen(2, "VARNET_KT10000511");
    ASSERT_TRUE(Eventually([&] { return hub_->Live().Sessions() == 1; }));
    // A second 'l' carries only the letter; the session follows line 12.
    Listen(2, "VARNET_KT10000512");
    auto letters = [](const std::vector<sim::ReceivedPush>& got) {
        std::vector<const sim::ReceivedPush*> e;
        for (const auto& p : got)
            if (p.letter == 'e') e.push_back(&p);
        return e;
    };
    ASSERT_TRUE(receivers_[0]->WaitUntil(
        [&](const auto& got) {
            const auto e = letters(got);
            return e.size() == 2 && e[1]->closed && !e[0]->closed;
        },
        10000));
    EXPECT_EQ(letters(receivers_[0]->Received())[1]->body, "");
    Flush(one, Bytes(16000, 1));
    const std::string x = Bytes(16000, 2);
    Flush(two, x);
    ASSERT_TRUE(AudioSize(2, 16000));
    EXPECT_EQ(Audio(2), x);
    // A G.729 recording never gives a chunk.
    Listen(2, "VARNET01T0000011");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Flush(g729, Bytes(20000, 3));
    Flush(two, Bytes(16000, 4));  // no longer listened to
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Audio(2).size(), 16000u);

    // The console goes away without 's': the next chunks fail and end the
    // session, so the restarted console may listen again.
    Listen(2, "VARNET_KT10000512");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    receivers_[0]->Stop();
    ASSERT_TRUE(Eventually(
        [&] {
            Flush(two, Bytes(16000, 5));
            return hub_->Live().Sessions() == 0;
        },
        10000, 100));
    receivers_[0] = std::make_unique<sim::PushReceiver>();
    ASSERT_TRUE(receivers_[0]->Start("127.0.0.2", port_, sim::PushReceiver::Mode::Normal));
    Listen(2, "VARNET_KT10000512");
    ASSERT_TRUE(Eventually([&] { return hub_->Live().Sessions() == 1; }));
    const std::string y = Bytes(16000, 6);
    Flush(two, y);
    ASSERT_TRUE(AudioSize(2, 16000));
    EXPECT_EQ(Audio(2), y);
}

}  // namespace
}  // namespace server_test
