// The device texts of the settings and announcement files, and the
// announcement requests.
#include "server/DeviceTexts.h"
#include "server/tests/ServerFixture.h"
#include "shared/AnnouncementSettings.h"

namespace server_test {
namespace {

const std::string kKm = "VARNET_KM400001";

TEST_F(ServerTest, DeviceTextsOfSettingsFiles) {
    const std::uint8_t mac[] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    const std::uint8_t ip[] = {0xC0, 0xA8, 0x01, 0x0A};
    EXPECT_EQ(server::MacText(mac), "0A.1B.2C.3D.4E.5F");
    EXPECT_EQ(server::Ipv4Text(ip), "192.168.1.10");

    shared::console::KvoDeviceEntry e;
    server::ReadKVOParams(Manager(), "VARNET_KVO00009", e);  // no file
    EXPECT_EQ(e.net, shared::console::NetworkTexts{});
    EXPECT_EQ(e.net.transferMode, 1);
    server::ReadKVOParams(Manager(), "../../etc/passwd", e);  // not a serial: no path is built
    EXPECT_EQ(e.net.transferMode, 1);

    // KM: only Line2 and Line7.
    ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/" + kKm + "Line2", shared::EncodeAnnouncement({"/a.wav", 5})));
    ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/" + kKm + "Line7", shared::EncodeAnnouncement({"/b.wav", 6})));
    shared::console::KmDeviceEntry km;
    server::ReadKMParams(Manager(), kKm, km);
    EXPECT_EQ(km.announcementPaths, (std::array<std::string, 8>{"", "/a.wav", "", "", "", "", "/b.wav", ""}));
    EXPECT_EQ(km.delays, (std::array<int, 4>{0, 0, 6, 0}));
    // A slot file that claims more than it holds gives no message.
    ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/" + kKm + "Line7", std::string("\x40\0\0\0/x", 6)));
    server::ReadKMParams(Manager(), kKm, km);
    EXPECT_EQ(km.announcementPaths[6], "");
    EXPECT_EQ(km.delays[2], 0);
}

class AnnouncementTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        WriteUsers(Users());
        Start();
        ASSERT_EQ(Console(2).Login("setup", "s").outcome, shared::console::LoginOutcome::Accepted);
    }
    void Save(const std::array<std::pair<std::string, std::string>, 8>& slots) {
        ASSERT_TRUE(Console(2).SaveLineMessages(kKm, slots));
    }
    bool Slot(int n) const { return platform::FileExists(Manager() + "/" + kKm + "Line" + std::to_string(n)); }
};

TEST_F(AnnouncementTest, SaveLineMessagesWritesAndDeletesEverySlot) {
    std::array<std::pair<std::string, std::string>, 8> slots;
    for (auto& s : slots) s = {"0", "/srv/m.wav"};
    Save(slots);
    for (int n = 1; n <= 8; ++n) EXPECT_TRUE(Slot(n)) << n;
    for (auto& s : slots) s = {"0", ""};
    slots[5] = {"-1", "/srv/six.wav"};
    Save(slots);
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(Slot(n), n == 6) << n;
    EXPECT_EQ(Read(kKm + "Line6"), shared::EncodeAnnouncement({"/srv/six.wav", 255}));  // -1 is stored as 255
    for (auto& s : slots) s = {"0", ""};
    Save(slots);
    for (int n = 1; n <= 8; ++n) EXPECT_FALSE(Slot(n)) << n;
}

TEST_F(AnnouncementTest, SetAndDeleteOneSlot) {
    struct Case {
        std::string device, slot, delay, path;
        std::string file;      // the file that must exist afterwards, empty: none
        std::string content;
    };
    const std::string p500 = "/" + std::string(495, 'a') + ".wav";
    const Case cases[] = {
        {kKm, "3", "7", "/srv/a.wav", kKm + "Line3", shared::EncodeAnnouncement({"/srv/a.wav", 7})},
        {kKm, "4", "0", "", kKm + "Line4", std::string("\0\0\0\0\0", 5)},  // empty path: a 5-byte file
        {kKm, "9", "1", "/x.wav", kKm + "Line9", shared::EncodeAnnouncement({"/x.wav", 1})},
        {kKm, "5", "1", p500, kKm + "Line5", shared::EncodeAnnouncement({p500, 1})},
        {"../" + kKm.substr(3), "1", "1", "/x.wav", "", ""},  // not a serial
        {kKm, "..", "1", "/x.wav", "", ""},
        {kKm, "1", "1", "relative.wav", "", ""},
        {kKm, "1", "1", "/srv/../../etc/x.wav", "", ""},
        {kKm, "1", "x", "/x.wav", "", ""},  // a delay that is not a number ends the request
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + " " + c.slot + " " + c.path.substr(0, 20));
        ASSERT_TRUE(Console(2).SetLineMessage(c.device, c.slot, c.delay, c.path));
        if (!c.file.empty()) {
            EXPECT_EQ(Read(c.file), c.content);
            ASSERT_TRUE(Console(2).DeleteLineMessage(c.device, c.slot));
            EXPECT_FALSE(platform::FileExists(Manager() + "/" + c.file));
        }
    }
    EXPECT_FALSE(Slot(1));
}

}  // namespace
}  // namespace server_test
