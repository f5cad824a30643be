#include "platform/Net.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using platform::net::TcpListener;
using platform::net::TcpStream;

struct Pair {
    TcpListener listener;
    TcpStream client, server;
};

// A connected pair on loopback, the client bound to `local`.
std::unique_ptr<Pair> Connect(const std::string& local = {}) {
    auto p = std::make_unique<Pair>();
    if (!p->listener.Listen("127.0.0.1", 0)) return nullptr;
    auto c = TcpStream::Connect("127.0.0.1", p->listener.Port(), 2000, local);
    auto s = p->listener.Accept(2000);
    if (!c || !s) return nullptr;
    p->client = std::move(*c);
    p->server = std::move(*s);
    return p;
}

TEST(Net, FieldsAddressesAndTimeOuts) {
    auto p = Connect("127.0.0.9");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->server.PeerAddress(), "127.0.0.9");
    EXPECT_EQ(p->client.LocalAddress(), "127.0.0.9");
    ASSERT_TRUE(p->client.WriteField("Линия", 10));
    p->server.SetReadTimeout(2000);
    EXPECT_EQ(p->server.ReadField(10), "Линия");
    // Nothing more arrives: the read gives up at its time-out.
    p->server.SetReadTimeout(50);
    EXPECT_FALSE(p->server.ReadField(1));
    // A field cut short by the peer's close is no field.
    p->client.WriteAll("ab");
    p->client.Close();
    p->server.SetReadTimeout(2000);
    EXPECT_FALSE(p->server.ReadField(5));
}

TEST(Net, WritesToAClosedPeerFailWithoutSignal) {
    auto p = Connect();
    ASSERT_TRUE(p);
    p->server.Close();
    const std::string block(1 << 20, 'x');
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) failed = !p->client.WriteAll(block);  // SIGPIPE would end the test
    EXPECT_TRUE(failed);
}

TEST(Net, ShutdownFromAnotherThreadWakesReadsAndAccept) {
    auto p = Connect();
    ASSERT_TRUE(p);
    std::thread reader([&] {
        char c;
        EXPECT_FALSE(p->server.ReadExact(&c, 1));  // no time-out set: only the shutdown ends it
    });
    std::thread acceptor([&] { EXPECT_FALSE(p->listener.Accept(-1)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p->server.Shutdown();
    p->listener.Shutdown();
    reader.join();
    acceptor.join();
    EXPECT_FALSE(p->listener.Accept(0));
}

TEST(Net, SendsAFileFromAnOffset) {
    const auto path = std::filesystem::temp_directory_path() / ("pknet-" + std::to_string(::getpid()));
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(path, std::ios::binary) << bytes;
    auto p = Connect();
    ASSERT_TRUE(p);
    std::thread sender([&] {
        EXPECT_TRUE(p->server.SendFile(path.string(), 1000));
        p->server.Close();
    });
    p->client.SetReadTimeout(5000);
    std::string got;
    EXPECT_TRUE(p->client.ReadToEnd(got, 1 << 20));
    sender.join();
    EXPECT_EQ(got, bytes.substr(1000));
    EXPECT_FALSE(p->client.SendFile((path.string() + ".missing")));
    std::filesystem::remove(path);
}

TEST(Net, RefusedAndBadAddresses) {
    std::uint16_t port = 0;
    {
        TcpListener l;
        ASSERT_TRUE(l.Listen("127.0.0.1", 0));
        port = l.Port();
    }
    std::string error;
    EXPECT_FALSE(TcpStream::Connect("127.0.0.1", port, 1000, {}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(TcpStream::Connect("not-an-address", port, 1000));
    TcpListener bad;
    EXPECT_FALSE(bad.Listen("300.1.1.1", 0));
}

}  // namespace
