// The test console's typed calls send each request with the widths of the
// protocol table (a push receiver stands in for the server and records the
// bytes).
#include <gtest/gtest.h>

#include <functional>

#include "sim/ConsoleClient.h"
#include "sim/PushReceiver.h"

namespace {

TEST(ConsoleClient, TypedCallsSendTheTableWidths) {
    sim::PushReceiver capture;
    capture.quietMs = 60;
    ASSERT_TRUE(capture.Start("127.0.0.1", 0, sim::PushReceiver::Mode::Normal));
    sim::ConsoleClient c("127.0.0.1", capture.Port(), "127.0.0.6");
    const sim::ConsoleClient::RecordKey key{"L1", "05.03.2014 10 20 30"};
    const sim::ConsoleClient::UserFields user{"u", "p", true, false, true, false, "101", "d"};
    struct Case {
        char letter;
        std::size_t body;  // bytes after the letter
        std::function<void()> call;
    };
    const Case cases[] = {
        {'b', 3340, [&] { c.SaveSettings({}); }},
        {'c', 33, [&] { c.SetLineFlag("VARNET_KM400001", 1, true); }},
        {'d', 120 + 3 * 501, [&] { c.QueryRecords("01.01.2024", "00:00:00", "02.01.2024", "23:59:59", {}); }},
        {'e', 200, [&] { c.ChangePassword("u", "p"); }},
        {'f', 804, [&] { c.AddUser(user); }},
        {'g', 100, [&] { c.DeleteUser("u"); }},
        {'h', 804, [&] { c.EditUser("old", user); }},
        {'i', 60, [&] { c.FetchRecord(key); }},
        {'k', 40, [&] { c.SaveIdlePattern("VARNET_KS0S0001", "1 2"); }},
        {'l', 30, [&] { c.StartListening("VARNET_KT100005 11"); }},
        {'m', 190, [&] { c.SetComment("L1", "05.03.2014", "10:20:30", "x"); }},
        {'n', 10 + 2 * 60, [&] { c.DeleteRecords({key, key}); }},
        {'o', 40 + 30 + 8 * 30, [&] { c.SaveLineNames({{{}, {{"VARNET_KT100005", std::vector<std::string>(8, "n")}}, {}, {}}}); }},
        {'p', 30, [&] { c.DetectIdlePattern("VARNET_KS0S0001"); }},
        {'q', 30, [&] { c.DeleteDevice("VARNET_KS0S0001"); }},
        {'r', 61, [&] { c.SetKeepFlag(key, true); }},
        {'s', 0, [&] { c.StopListening(); }},
        {'x', 30, [&] { c.ReadDeviceParams("VARNET_KM400001"); }},
        {'y', 30 + 49, [&] { c.WriteDeviceParams("VARNET_KM400001", std::string(49, '\x01')); }},
        {'z', 61, [&] { c.CallStatistics("01.01.2024", "02.01.2024", "1"); }},
        {'1', 534, [&] { c.SetLineMessage("VARNET_KM400001", "1", "0", "/a.wav"); }},
        {'2', 32, [&] { c.DeleteLineMessage("VARNET_KM400001", "1"); }},
        {'3', 0, [&] { c.SearchDevices(); }},
        {'4', 30 + 8 * 502, [&] { c.SaveLineMessages("VARNET_KM400001", {}); }},
    };
    std::size_t n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(1, k.letter));
        k.call();
        ASSERT_TRUE(capture.WaitFor(++n, 3000));
        const auto got = capture.Received().back();
        EXPECT_EQ(got.letter, k.letter);
        EXPECT_EQ(got.body.size(), k.body);
        ASSERT_NE(shared::console::FindRequest(k.letter), nullptr);
    }
}

}  // namespace
