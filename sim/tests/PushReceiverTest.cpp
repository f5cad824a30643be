#include <gtest/gtest.h>

#include "platform/Net.h"
#include "shared/ConsoleProtocol.h"
#include "sim/PushReceiver.h"

namespace {

using sim::PushReceiver;

// Sends one push; returns what came back before the receiver closed
// (nullopt when the connection failed).
std::optional<std::string> Push(std::uint16_t port, char letter, const std::string& body, int timeoutMs = 3000) {
    auto s = platform::net::TcpStream::Connect("127.0.0.1", port, 2000);
    if (!s) return std::nullopt;
    s->SetReadTimeout(timeoutMs);
    s->SetWriteTimeout(timeoutMs);
    if (!s->WriteAll(shared::console::LetterField(letter) + body)) return std::nullopt;
    std::string answer;
    if (!s->ReadToEnd(answer, 16)) return std::nullopt;
    return answer;
}

TEST(PushReceiver, AcknowledgesAsTheTableSaysAndRecordsEveryPush) {
    struct Case {
        PushReceiver::Mode mode;
        char letter;
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        {PushReceiver::Mode::Normal, 'h', "1"},
        {PushReceiver::Mode::Normal, 'z', ""},       // DeviceParams: no acknowledgement
        {PushReceiver::Mode::Silent, 'h', ""},
        {PushReceiver::Mode::SlowReader, 'b', "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " mode " + std::to_string(static_cast<int>(c.mode)));
        PushReceiver r;
        r.quietMs = 100;
        r.slowMs = 2;
        ASSERT_TRUE(r.Start("127.0.0.1", 0, c.mode));
        const std::string body = shared::TextToField("VARNET_KT100005", 30) + shared::TextToField("11", 2);
        EXPECT_EQ(Push(r.Port(), c.letter, body), c.answer);
        ASSERT_TRUE(r.WaitFor(1, 3000));
        const auto got = r.Received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].letter, c.letter);
        EXPECT_EQ(got[0].body, body);
    }
}

TEST(PushReceiver, RefusedAndBlackHole) {
    PushReceiver refused;
    ASSERT_TRUE(refused.Start("127.0.0.1", 0, PushReceiver::Mode::Refused));
    EXPECT_FALSE(platform::net::TcpStream::Connect("127.0.0.1", refused.Port(), 1000));

    PushReceiver hole;
    ASSERT_TRUE(hole.Start("127.0.0.1", 0, PushReceiver::Mode::BlackHole));
    // Nothing is read, so a large push cannot go out within the sender's time-out.
    EXPECT_FALSE(Push(hole.Port(), 'f', std::string(16u << 20, 'x'), 300));
    hole.Stop();
    EXPECT_TRUE(hole.Received().empty());
}

}  // namespace
