// Any bytes as an archived recording: the conversion reads only what the
// file holds and never fails in any way but with an outcome.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web/WebMp3.h"
#include "shared/FdIo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/pkwebmp3fuzz-XXXXXX";
        return std::string(::mkdtemp(tmpl));
    }();
    const std::string wav = dir + "/in.wav";
    const int in = ::open(wav.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0) return 0;
    shared::WriteAll(in, data, size);
    ::close(in);
    const int out = ::open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (out < 0) return 0;
    const auto o = server::web::ConvertWavToMp3(wav, out);
    if (o.result == server::web::Mp3Result::kDone && o.mp3Bytes < server::web::kId3HeaderSize) std::abort();
    ::close(out);
    return 0;
}
