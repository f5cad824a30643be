// Fuzz target for the request frame: any bytes after any letter, sent to a
// server on a fresh root with one administrator logged in from the fuzzing
// address, so every admission class is reached. Nothing may crash, and the
// server must answer the next probe afterwards.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Net.h"
#include "server/TForm1.h"
#include "shared/UserSettingsFile.h"

namespace {

struct Fixture {
    std::filesystem::path root;
    std::unique_ptr<server::TForm1> hub;

    Fixture() {
        root = std::filesystem::temp_directory_path() / ("pkfuzz-request-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "PKManager");
        // The start type and the log-on entry stay inside the root.
        platform::WriteFileAtomic((root / "registry.ini").string(),
                                  "[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=0\r\nrequestreadtimeoutms=200\r\n"
                                  "failedlogindelayms=0\r\npushport=1\r\nservicecontrolfile=" +
                                      root.string() + "/services\r\nautostartfolder=" + root.string() + "\r\n");
        shared::UserSettings s;
        s.users = {{"admin", "pw", "", "", true, true, true, true}};
        const auto bytes = shared::EncodeUserSettings(s, shared::DefaultScrambleKey());
        platform::WriteFileAtomic((root / "PKManager/data").string(), std::string(bytes.begin(), bytes.end()));
        hub = std::make_unique<server::TForm1>(root.string() + "/");
        if (!hub->FormCreate()) std::abort();
        hub->RegisterConsole("127.0.0.1", "admin");
    }
    ~Fixture() {
        hub.reset();
        std::filesystem::remove_all(root);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    auto stream = platform::net::TcpStream::Connect("127.0.0.1", fixture.hub->ConsolePort(), 2000);
    if (!stream) std::abort();
    stream->SetReadTimeout(3000);
    stream->WriteAll(data, size);
    ::shutdown(stream->Fd(), SHUT_WR);
    std::string answer;
    stream->ReadToEnd(answer, 1 << 24);
    // Whatever came before, the server still serves.
    auto probe = platform::net::TcpStream::Connect("127.0.0.1", fixture.hub->ConsolePort(), 2000);
    if (!probe) std::abort();
    probe->SetReadTimeout(3000);
    std::string request = std::string("w\0", 2) + std::string(50, 'x');
    probe->WriteAll(request);
    std::string reply;
    probe->ReadToEnd(reply, 1024);
    if (reply.size() != 20) std::abort();
    return 0;
}
