#include "service/tests/VoipFixture.h"

using namespace voip_test;

namespace {

const Leg kLeg{4000, 4002, Ip(10, 0, 0, 1), Ip(10, 0, 0, 2)};

Leg LegOf(int n) {
    return {static_cast<std::uint16_t>(20000 + 2 * n), static_cast<std::uint16_t>(30000 + 2 * n), Ip(10, 1, 0, 1),
            Ip(10, 2, 0, 1)};
}

}  // namespace

TEST_F(VoipFixture, EachCodecGrowsBySecondsWithItsHeader) {
    struct Case {
        std::uint8_t type;
        shared::WavFormat format;
        std::uint32_t perSecond;  // bytes of the file per second of the call
    };
    const Case cases[] = {
        {8, {6, 2, 8000, 16000, 2, 8}, 16000},
        {0, {7, 2, 8000, 16000, 2, 8}, 16000},
        {18, {0x83, 2, 8000, 2000, 0, 1}, 2000},
    };
    service::RtpSource source;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(int(c.type));
        for (std::uint32_t n = 1; n <= 3; ++n) {
            Talk(source, LegOf(int(i)), 1, c.type, 0x10, 0x20, c.type == 18 ? 20 : 160);
            const auto names = Recordings();
            ASSERT_EQ(names.size(), i + 1);
            const std::string name = names[i];
            ASSERT_TRUE(name.ends_with(" - " + std::to_string(i + 1) + ".wav")) << name;
            const auto h = Header(name);
            ASSERT_TRUE(h);
            EXPECT_EQ(h->form, shared::WavHeaderForm::Long46);
            EXPECT_EQ(h->format, c.format);
            EXPECT_EQ(h->dataSize, c.perSecond * n);
            EXPECT_EQ(h->riffSize, c.perSecond * n + 38);
            EXPECT_EQ(Audio(name).size(), c.perSecond * n);
        }
    }
    EndCalls();
    EXPECT_TRUE(hub_->ipCalls.empty());
    ASSERT_TRUE(AllFinished(3));
}

TEST_F(VoipFixture, OneDirectionOnlyWritesNothingAndItsEntryLeaves) {
    service::RtpSource source;
    const std::vector<std::uint8_t> packet(160, 0x42);
    for (int i = 0; i < 200; ++i) Rtp(source, kLeg, packet);  // four seconds, one side
    EXPECT_TRUE(Recordings().empty());
    ASSERT_EQ(hub_->ipCalls.size(), 1u);
    EndCalls();
    EXPECT_TRUE(hub_->ipCalls.empty());
    Rtp(source, kLeg, packet);
    EXPECT_EQ(hub_->ipCalls.size(), 1u) << "the next packet creates the call anew";
    EXPECT_TRUE(Recordings().empty());
}

TEST_F(VoipFixture, APauseOfMoreThanThreeSecondsGivesTwoFiles) {
    service::RtpSource source;
    Talk(source, kLeg, 2, 8, 1, 2);
    clock_.Advance(service::kIpCallIdleMs);  // not yet more than 3 s
    hub_->StopKvoPass();
    EXPECT_EQ(hub_->ipCalls.size(), 1u);
    clock_.Advance(1);
    hub_->StopKvoPass();
    EXPECT_TRUE(hub_->ipCalls.empty());
    Talk(source, kLeg, 3, 8, 3, 4);
    EndCalls();
    ASSERT_TRUE(AllFinished(2));
    const auto names = Recordings();
    EXPECT_EQ(Audio(names[0]).size(), 2u * 16000);
    EXPECT_EQ(Audio(names[1]).size(), 3u * 16000);
    EXPECT_EQ(Audio(names[1]).substr(0, 2), "\x03\x04") << "the packets after the pause begin a new file";
}

TEST_F(VoipFixture, TheFirstPacketsDirectionIsTheLeftChannel) {
    service::RtpSource source;
    // The call is first seen from its B side.
    Talk(source, kLeg.Reverse(), 1, 8, 0x11, 0x22);
    Talk(source, kLeg, 1, 8, 0x33, 0x44);  // the other way round: right then left
    const auto names = Recordings();
    ASSERT_EQ(names.size(), 1u);
    const std::string audio = Audio(names[0]);
    ASSERT_EQ(audio.size(), 32000u);
    for (std::size_t k = 0; k < 16000; k += 2) {
        ASSERT_EQ(audio.substr(k, 2), "\x11\x22") << k;
        ASSERT_EQ(audio.substr(16000 + k, 2), "\x44\x33") << k;
    }
}

TEST_F(VoipFixture, CallsOnOnePortAtBothEndsAreKeptApartByTheirAddresses) {
    struct Case {
        Leg leg;
        std::uint8_t left, right;
    };
    // Unit-forwarded calls (8000 to 8000) and sipp's default media port at both ends.
    const Case cases[] = {
        {{8000, 8000, Ip(192, 168, 0, 7), Ip(192, 168, 0, 9)}, 1, 2},
        {{8000, 8000, Ip(192, 168, 0, 8), Ip(192, 168, 0, 9)}, 3, 4},
        {{6000, 6000, Ip(127, 0, 0, 1), Ip(127, 0, 0, 2)}, 5, 6},
    };
    service::RtpSource source;
    const std::vector<std::uint8_t> empty;
    for (int packet = 0; packet < 50; ++packet) {
        for (const auto& c : cases) {
            Rtp(source, c.leg, std::vector<std::uint8_t>(160, c.left));
            Rtp(source, c.leg.Reverse(), std::vector<std::uint8_t>(160, c.right));
        }
    }
    EXPECT_EQ(hub_->ipCalls.size(), std::size(cases));
    const auto names = Recordings();
    ASSERT_EQ(names.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto it = std::find_if(names.begin(), names.end(),
                                     [&](const auto& n) { return n.ends_with(" - " + std::to_string(i + 1) + ".wav"); });
        ASSERT_NE(it, names.end());
        std::string expected;
        for (int k = 0; k < 8000; ++k) expected += {char(c.left), char(c.right)};
        EXPECT_EQ(Audio(*it), expected) << *it;
    }
}

TEST_F(VoipFixture, FortyCallsHoldTheSlotsAndTheFortyFirstIsDropped) {
    service::RtpSource source;
    const std::vector<std::uint8_t> packet(160, 7);
    for (int i = 0; i < service::kIpCallSlots; ++i) Rtp(source, LegOf(i), packet);
    ASSERT_EQ(hub_->ipCalls.size(), 40u);
    for (int tries = 0; tries < 3; ++tries) Rtp(source, LegOf(40), packet);
    EXPECT_EQ(hub_->ipCalls.size(), 40u);
    EXPECT_EQ(Occurrences(Log(), "каналов VoIP заняты"), 1) << Log();

    Talk(source, LegOf(0), 1, 8, 1, 2);
    Talk(source, LegOf(39), 1, 8, 1, 2);
    const auto names = Recordings();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return n.ends_with(" - 1.wav"); }), 1);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return n.ends_with(" - 40.wav"); }), 1);

    // Once slots are free again the next new call is taken, and a later
    // shortage is logged again.
    EndCalls();
    Rtp(source, LegOf(40), packet);
    ASSERT_EQ(hub_->ipCalls.size(), 1u);
    EXPECT_EQ(hub_->ipCalls[0]->slot, 0);
    for (int i = 0; i < service::kIpCallSlots; ++i) Rtp(source, LegOf(41 + i), packet);
    EXPECT_EQ(Occurrences(Log(), "каналов VoIP заняты"), 2);
    ASSERT_TRUE(AllFinished(2));
}

TEST_F(VoipFixture, ANewCallOnAFreedSlotHoldsNoByteOfThePreviousOne) {
    service::RtpSource source;
    // Half a second of each side: staged, never written.
    for (int i = 0; i < 25; ++i) {
        Rtp(source, kLeg, std::vector<std::uint8_t>(160, 0xAA));
        Rtp(source, kLeg.Reverse(), std::vector<std::uint8_t>(160, 0xBB));
    }
    EndCalls();
    EXPECT_TRUE(Recordings().empty());
    const Leg next{5000, 5002, Ip(10, 0, 0, 3), Ip(10, 0, 0, 4)};
    Talk(source, next, 1, 8, 0x55, 0x66);
    ASSERT_EQ(hub_->ipCalls.size(), 1u);
    EXPECT_EQ(hub_->ipCalls[0]->slot, 0);
    const auto names = Recordings();
    ASSERT_EQ(names.size(), 1u);
    std::string expected;
    for (int k = 0; k < 8000; ++k) expected += "\x55\x66";
    EXPECT_EQ(Audio(names[0]), expected);
}

TEST_F(VoipFixture, ACallKeepsItsFirstCodecAndDropsPacketsOfAnother) {
    service::RtpSource source;
    // A-law and G.729 calls at once on one source, packet by packet, and
    // G.729 packets on the A-law call's ports now and then.
    const Leg g729{7000, 7002, Ip(10, 0, 0, 5), Ip(10, 0, 0, 6)};
    const std::vector<std::uint8_t> alawA(160, 0x01), alawB(160, 0x02), g729A(20, 0x03), g729B(20, 0x04);
    for (int p = 0; p < 150; ++p) {  // three seconds of each
        Rtp(source, kLeg, alawA, 8);
        Rtp(source, g729, g729A, 18);
        Rtp(source, kLeg.Reverse(), alawB, 8);
        Rtp(source, g729.Reverse(), g729B, 18);
        if (p % 10 == 0) Rtp(source, kLeg, std::vector<std::uint8_t>(255, 0xEE), 18);
    }
    EXPECT_EQ(Occurrences(Log(), "другого типа"), 1) << Log();
    const auto names = Recordings();
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) {
        const auto h = Header(name);
        ASSERT_TRUE(h);
        const bool alaw = name.ends_with(" - 1.wav");
        EXPECT_EQ(h->format, alaw ? shared::WavFormat::ALawStereo() : shared::WavFormat::G729Stereo());
        std::string expected;
        for (int k = 0; k < (alaw ? 3 * 8000 : 3 * 1000); ++k) expected += alaw ? "\x01\x02" : "\x03\x04";
        EXPECT_EQ(Audio(name), expected) << name;
    }
}

TEST_F(VoipFixture, ACallWithoutASerialStaysOpenAndItsFileBeginsWithTheFirstSecondThatHasOne) {
    service::RtpSource source;
    for (int s = 0; s < 5; ++s) {
        Talk(source, kLeg, 1, 8, 1, 2, 160, "");
        clock_.Advance(1000);
        hub_->StopKvoPass();
    }
    EXPECT_TRUE(Recordings().empty());
    ASSERT_EQ(hub_->ipCalls.size(), 1u) << "its seconds keep the call open";
    Talk(source, kLeg, 1, 8, 3, 4, 160, "not a serial");
    EXPECT_TRUE(Recordings().empty());
    Talk(source, kLeg, 2, 8, 5, 6);
    const auto names = Recordings();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find(kKvo + " - 1.wav"), std::string::npos);
    EXPECT_EQ(Audio(names[0]).size(), 2u * 16000);
}

TEST_F(VoipFixture, TheCallTimeOutThreadEndsCallsOnTheHubsClock) {
    service::RtpSource source;
    Talk(source, kLeg, 1, 8, 1, 2);
    hub_->StartStopKVOThread();
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(service::kStopKvoPeriodMs);  // a pass 3 s after the last second: still open
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    ASSERT_TRUE(Eventually([&] { return clock_.SleepsBegun() >= 2; }));
    {
        std::lock_guard lock(hub_->callListMutex);
        EXPECT_EQ(hub_->ipCalls.size(), 1u);
    }
    clock_.Advance(service::kStopKvoPeriodMs);
    ASSERT_TRUE(AllFinished(1));
    std::lock_guard lock(hub_->callListMutex);
    EXPECT_TRUE(hub_->ipCalls.empty());
}

TEST_F(VoipFixture, SourcesOnTheirOwnThreadsShareOneCallTable) {
    // Two sources record their own calls and both see a third one, while
    // the time-out thread runs: each call is one file of whole seconds.
    const Leg own[] = {LegOf(1), LegOf(2)}, shared = LegOf(3);
    hub_->StartStopKVOThread();
    {
        std::vector<std::jthread> sources;
        for (int s = 0; s < 2; ++s) {
            sources.emplace_back([&, s] {
                service::RtpSource source;
                Talk(source, own[s], 3, 8, std::uint8_t(s + 1), std::uint8_t(s + 3));
                Talk(source, shared, 2, 8, 7, 8);
            });
        }
    }
    {
        std::lock_guard lock(hub_->callListMutex);
        EXPECT_EQ(hub_->ipCalls.size(), 3u);
    }
    const auto names = Recordings();
    ASSERT_EQ(names.size(), 3u);
    for (const auto& name : names) {
        const auto h = Header(name);
        ASSERT_TRUE(h) << name;
        const std::string audio = Audio(name);
        EXPECT_EQ(h->dataSize, audio.size()) << name;
        EXPECT_EQ(audio.size() % 16000, 0u) << name;
        // Which slot each call got depends on the threads' order: the
        // shared call is the one that carries 7 and 8.
        if (audio.substr(0, 2) != "\x07\x08") {
            EXPECT_EQ(audio.size(), 3u * 16000) << name;
        } else {
            EXPECT_GE(audio.size(), 2u * 16000) << "each source appends the seconds it completes";
            EXPECT_EQ(audio.find_first_not_of("\x07\x08"), std::string::npos);
        }
    }
}

TEST_F(VoipFixture, SecondsThatCouldNotBeWrittenAreNotCountedAndTheCallGoesOn) {
    service::RtpSource source;
    // No work folder to create the file in: the seconds are lost, the call stays.
    fs::remove_all(Temp());
    { std::ofstream(Temp()) << "not a folder"; }
    Talk(source, kLeg, 2, 8, 1, 2);
    ASSERT_EQ(hub_->ipCalls.size(), 1u);
    EXPECT_EQ(Occurrences(Log(), "Не удалось создать файл записи разговора VoIP, канал 1"), 1) << Log();
    fs::remove(Temp());
    fs::create_directories(Temp());
    Talk(source, kLeg, 3, 8, 3, 4);
    const auto names = Recordings();
    ASSERT_EQ(names.size(), 1u);
    const auto h = Header(names[0]);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->dataSize, 3u * 16000) << "the header counts only the seconds in the file";
    EXPECT_EQ(Audio(names[0]).size(), 3u * 16000);
    EXPECT_EQ(Audio(names[0]).substr(0, 2), "\x03\x04");
}
