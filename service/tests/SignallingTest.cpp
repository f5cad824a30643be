#include <gtest/gtest.h>

#include "service/Signalling.h"
#include "service/VoipCalls.h"
#include "service/tests/PcapFile.h"
#include "service/tests/VoipFixture.h"
#include "shared/Text.h"

using namespace service;

namespace {

std::vector<std::uint8_t> Msg(std::string_view text, std::uint32_t ipA = 0x0A000001, std::uint32_t ipB = 0x0A000002) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return WithAddressTrailer(bytes, ipA, ipB);
}

std::string Sip(const std::string& first, const std::string& from, const std::string& to, const std::string& sdp = "") {
    std::string m = first + "\r\nVia: SIP/2.0/UDP 10.0.0.1:5060\r\nFrom: " + from + "\r\nTo: " + to +
                    "\r\nCall-ID: 1@10.0.0.1\r\nCSeq: 1 INVITE\r\nContent-Length: " + std::to_string(sdp.size()) +
                    "\r\n\r\n" + sdp;
    return m;
}

std::string Sdp(const std::string& port) {
    return "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio " + port +
           " RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
}

struct Entry {
    std::uint16_t port;
    std::uint32_t address;
    std::string number, name;
    bool incoming;
    bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Entry& e) {
    return o << e.port << "/" << e.address << "/" << e.number << "/" << e.name << "/" << e.incoming;
}

std::vector<Entry> Entries(const IpNumberTable& t) {
    std::vector<Entry> out;
    for (const auto& e : t.entries) out.push_back({e.port, e.address, e.number, e.name, e.incoming});
    return out;
}

using voip_test::Hex;

}  // namespace

TEST(SignallingTest, SippsOwnDialogGivesOneEntryThatOnlyTheCalleesByeRemoves) {
    const auto capture = voip_test::ReadUdpCapture(voip_test::FixturePath("sipp-call.pcap"));
    ASSERT_TRUE(capture);
    IpNumberTable table;
    std::vector<std::uint8_t> bye;
    int messages = 0;
    for (const auto& g : *capture) {
        const auto protocol = SignallingOfPorts(g.srcPort, g.dstPort);
        if (!protocol) continue;
        ASSERT_EQ(*protocol, SignallingProtocol::Sip);
        ++messages;
        const auto m = WithAddressTrailer(g.payload, g.srcIp, g.dstIp);
        ParseSip(table, 0, m);
        const std::string text(g.payload.begin(), g.payload.end());
        if (text.starts_with("INVITE") || text.starts_with("SIP/2.0 200 OK\r\n") || text.starts_with("BYE")) {
            // The INVITE offers port 6000, the answer too: one entry.
            EXPECT_EQ(Entries(table), (std::vector<Entry>{{6000, 0, "sipp", "service", false}})) << text;
        }
        if (text.starts_with("BYE")) bye.assign(g.payload.begin(), g.payload.end());
    }
    EXPECT_EQ(messages, 6);  // INVITE, 180, 200, ACK, BYE, 200
    ASSERT_FALSE(bye.empty());
    // The caller's BYE removed nothing; the same BYE sent by the callee does.
    std::string callee(bye.begin(), bye.end());
    const auto from = callee.find("From: "), to = callee.find("To: ");
    const std::string fromLine = callee.substr(from, callee.find("\r\n", from) - from);
    const std::string toLine = callee.substr(to, callee.find("\r\n", to) - to);
    callee.replace(to, toLine.size(), "To: " + fromLine.substr(6));
    callee.replace(from, fromLine.size(), "From: " + toLine.substr(4));
    ParseSip(table, 0, Msg(callee));
    EXPECT_TRUE(table.entries.empty());
}

TEST(SignallingTest, SipMessagesKeyEntriesByTheirAudioPort) {
    const std::string user41(41, '9');
    struct Case {
        std::string what;
        std::vector<std::string> messages;
        std::vector<Entry> expected;
    };
    const std::string invite = Sip("INVITE sip:305@10.0.0.2 SIP/2.0", "<sip:201@10.0.0.1>", "<sip:305@10.0.0.2>", Sdp("20000"));
    const Case cases[] = {
        {"INVITE with audio on 20000", {invite}, {{20000, 0, "201", "305", false}}},
        {"callee's BYE removes it",
         {invite, Sip("BYE sip:201@10.0.0.1 SIP/2.0", "<sip:305@10.0.0.2>", "<sip:201@10.0.0.1>")},
         {}},
        {"caller's BYE does not",
         {invite, Sip("BYE sip:305@10.0.0.2 SIP/2.0", "<sip:201@10.0.0.1>", "<sip:305@10.0.0.2>")},
         {{20000, 0, "201", "305", false}}},
        {"a 200 to a BYE without SDP changes nothing",
         {invite, Sip("SIP/2.0 200 OK", "<sip:201@10.0.0.1>", "<sip:999@10.0.0.2>")},
         {{20000, 0, "201", "305", false}}},
        {"an answer on the same port updates the entry",
         {invite, Sip("SIP/2.0 200 OK", "<sip:202@10.0.0.1>", "<sip:306@10.0.0.2>", Sdp("20000"))},
         {{20000, 0, "202", "306", false}}},
        {"an answer on another port adds one",
         {invite, Sip("SIP/2.0 200 OK", "<sip:201@10.0.0.1>", "<sip:305@10.0.0.2>", Sdp("30000"))},
         {{20000, 0, "201", "305", false}, {30000, 0, "201", "305", false}}},
        {"a user of 41 characters is cut to 40",
         {Sip("INVITE sip:x SIP/2.0", "<sip:" + user41 + "@h>", "<sip:1@h>", Sdp("4000"))},
         {{4000, 0, std::string(40, '9'), "1", false}}},
        {"a display name that begins with sip is no address",
         {Sip("INVITE sip:x SIP/2.0", "sipp <sip:sipp@127.0.0.1:5061>;tag=1", "service <sip:service@h>", Sdp("6000"))},
         {{6000, 0, "sipp", "service", false}}},
        {"a user ends at the line end",
         {Sip("INVITE sip:x SIP/2.0", "sip:alice", "sip:bob", Sdp("4000"))},
         {{4000, 0, "alice", "bob", false}}},
        {"ports out of range or not numbers are passed over",
         {Sip("INVITE sip:x SIP/2.0", "<sip:1@h>", "<sip:2@h>", Sdp("4000") + Sdp("70000") + Sdp("0") + Sdp("12a4") + Sdp("-5"))},
         {{4000, 0, "1", "2", false}}},
        {"no port at all: nothing", {Sip("INVITE sip:x SIP/2.0", "<sip:1@h>", "<sip:2@h>", Sdp("x"))}, {}},
        {"Cyrillic users arrive in cp1251",
         {Sip("INVITE sip:x SIP/2.0", "<sip:\xC8\xE2\xE0\xED@h>", "<sip:2@h>", Sdp("4000"))},
         {{4000, 0, "Иван", "2", false}}},
    };
    for (const auto& c : cases) {
        IpNumberTable table;
        for (const auto& m : c.messages) ParseSip(table, 0, Msg(m));
        EXPECT_EQ(Entries(table), c.expected) << c.what;
    }
}

TEST(SignallingTest, UserAndHexTextsStopAtTheirBounds) {
    struct User {
        std::string bytes, user;
    };
    const User users[] = {{"<sip:201@h>", "201"},   {"sip:", ""},          {"sipp <sip:a@b>", "a"},
                          {"no address", ""},       {"sip:x\ny@h", "x"},    {"sip:" + std::string(50, 'u'), std::string(40, 'u')},
                          {"ssip:42@h", "42"},      {"sip:abc", "abc"}};
    for (const auto& u : users)
        EXPECT_EQ(ExtractSipUser(std::vector<std::uint8_t>(u.bytes.begin(), u.bytes.end())), u.user) << u.bytes;

    struct HexCase {
        std::string bytes;
        std::string after8, after12;
    };
    const HexCase hex[] = {
        {"(00000000" "3132" ")", "12", ""},
        {"(000000000000" "3334", std::string("\0\0" "34", 4), "34"},  // After8 reads the "0000" as two characters
        {"(00000000" "31)2", "1", ""},          // a ')' ends the text
        {"(00000000" "3G33", "3", ""},          // a pair that is no number gives nothing
        {"(00000000" "3", "", ""},              // half a pair at the end
        {"", "", ""},
        {"(", "", ""},
    };
    for (const auto& h : hex) {
        const std::vector<std::uint8_t> b(h.bytes.begin(), h.bytes.end());
        EXPECT_EQ(DecodeHexAfter8(b), h.after8) << h.bytes;
        EXPECT_EQ(DecodeHexAfter12(b), h.after12) << h.bytes;
    }
}

TEST(SignallingTest, MgcpRingsAndDialsKeyEntriesByTheEndpointAddress) {
    const std::uint32_t gw = 0xC0A80001, phone = 0xC0A80007;  // 192.168.0.1, 192.168.0.7
    auto dial = [](const std::string& digits) {
        return "RQNT 1201 aaln/1@gw MGCP 1.0\r\nS: las(000000000000" + Hex(digits) + ")\r\n";
    };
    auto ring = [](const std::string& text) {
        return "RQNT 1202 aaln/1@gw MGCP 1.0\r\nS: lcdp(00000000" + Hex("skip") + ")lcdp(00000000" + Hex(text) +
               ") ring\r\n";
    };
    const std::string dlcx = "DLCX 1203 aaln/1@gw MGCP 1.0\r\nC: 1\r\n";
    struct Case {
        std::string what;
        std::vector<std::string> messages;
        std::vector<Entry> expected;
    };
    const Case cases[] = {
        {"one digit at a time builds the number", {dial("8"), dial("4"), dial("9")}, {{0, phone, "192.168.0.7", "849", false}}},
        {"two digits or more replace it", {dial("8"), dial("4"), dial("5551234")}, {{0, phone, "192.168.0.7", "5551234", false}}},
        {"a ring shows the display text, incoming", {ring(shared::Utf8ToCp1251("Иванов"))}, {{0, phone, "192.168.0.7", "Иванов", true}}},
        {"ring then dial updates one entry", {ring("201"), dial("3")}, {{0, phone, "192.168.0.7", "2013", false}}},
        {"ring and dial at once for a new address give two entries",
         {ring("201") + dial("305")},
         {{0, phone, "192.168.0.7", "201", true}, {0, phone, "192.168.0.7", "305", false}}},
        {"DLCX ends the entry", {dial("5551234"), dlcx}, {}},
        {"other commands change nothing", {"NTFY 1 aaln/1@gw MGCP 1.0\r\nO: l/hd\r\n"}, {}},
        {"an RQNT without texts changes nothing", {"RQNT 1 aaln/1@gw MGCP 1.0\r\nR: L/hd\r\n"}, {}},
    };
    for (const auto& c : cases) {
        IpNumberTable table;
        for (const auto& m : c.messages) ParseMgcp(table, 0, Msg(m, gw, phone));
        EXPECT_EQ(Entries(table), c.expected) << c.what;
    }
    // A dial text moves the entry's tick, which holds its note to PKHttpServer back.
    IpNumberTable table;
    ParseMgcp(table, 100, Msg(dial("8"), gw, phone));
    ParseMgcp(table, 900, Msg(dial("4"), gw, phone));
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(table.entries[0].tick, 900u);
    // An endpoint address of zeros keys nothing (it would match every SIP entry).
    ParseMgcp(table, 0, Msg(dial("5"), gw, 0));
    EXPECT_EQ(table.entries.size(), 1u);
}

namespace {

// An H.323 set-up as the parser reads it: the two digit runs from offset 29
// ("p" and two bytes between them), then media addresses 192.168.x.y, each
// followed by its port.
std::string H323(const std::string& first, const std::string& second, const std::vector<std::uint16_t>& ports,
                 const std::string& between = "p\x01\x02") {
    std::string m(29, '\x05');
    m += first + between + second + std::string(6, '\x05');
    for (auto p : ports) m += std::string("\x00\xC0\xA8\x01\x0A", 5) + char(p >> 8) + char(p & 0xFF) + '\x05';
    m += std::string(8, '\x05');
    return m;
}

}  // namespace

TEST(SignallingTest, H323TakesTheRtpPortOfTheFirstPortPair) {
    struct Case {
        std::string what;
        std::vector<std::string> messages;
        std::vector<Entry> expected;
    };
    const Case cases[] = {
        {"RTP and RTCP ports", {H323("201", "305", {20000, 20001})}, {{20000, 0, "201", "305", false}}},
        {"the first port whose neighbour below is there",
         {H323("201", "305", {1720, 30001, 20001, 30000, 20000})},
         {{30000, 0, "201", "305", false}}},
        {"a repeat with the same numbers replaces the entry",
         {H323("201", "305", {20000, 20001}), H323("201", "305", {40000, 40001})},
         {{40000, 0, "201", "305", false}}},
        {"no port pair: nothing", {H323("201", "305", {20000, 20002})}, {}},
        {"one port: nothing", {H323("201", "305", {20001})}, {}},
        {"no p after the first run: nothing", {H323("201", "305", {20000, 20001}, "x\x01\x02")}, {}},
        {"an empty second run: nothing", {H323("201", "", {20000, 20001})}, {}},
        {"too short for the digits", {std::string(20, '1')}, {}},
    };
    for (const auto& c : cases) {
        IpNumberTable table;
        for (const auto& m : c.messages) ParseH323(table, 0, Msg(m));
        EXPECT_EQ(Entries(table), c.expected) << c.what;
    }
}

TEST(SignallingTest, EachProtocolHasItsPorts) {
    struct Case {
        std::uint16_t a, b;
        std::optional<SignallingProtocol> protocol;
    };
    const Case cases[] = {
        {2727, 2427, SignallingProtocol::Mgcp}, {2427, 2727, SignallingProtocol::Mgcp},
        {2427, 2428, std::nullopt},             {2727, 5060, SignallingProtocol::Sip},
        {5061, 40000, SignallingProtocol::Sip},  {40000, 5062, SignallingProtocol::Sip},
        {1720, 30000, SignallingProtocol::H323}, {6000, 6000, std::nullopt},
        {0, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SignallingOfPorts(c.a, c.b), c.protocol) << c.a << " " << c.b;
}
