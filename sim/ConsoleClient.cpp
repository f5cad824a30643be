#include "sim/ConsoleClient.h"

#include <thread>

#include "platform/Net.h"

namespace sim {

namespace {
constexpr std::size_t kAnswerLimit = 256u << 20;
}

std::optional<std::string> ConsoleClient::Exchange(const std::string& request) {
    return ExchangeSlowly({request}, 0);
}

std::optional<std::string> ConsoleClient::ExchangeSlowly(const std::vector<std::string>& pieces, int pauseMs) {
    auto stream = platform::net::TcpStream::Connect(host_, port_, timeoutMs_, local_, &error_);
    if (!stream) return std::nullopt;
    stream->SetReadTimeout(timeoutMs_);
    stream->SetWriteTimeout(timeoutMs_);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (!stream->WriteAll(pieces[i])) break;  // the server may close early: read what it sent
    }
    std::string answer;
    if (!stream->ReadToEnd(answer, kAnswerLimit)) {
        error_ = "the answer did not end in time";
        return std::nullopt;
    }
    return answer;
}

shared::console::LoginAnswer ConsoleClient::Login(const std::string& user, const std::string& password) {
    const auto answer = Exchange(shared::console::EncodeLoginRequest({user, password}));
    if (!answer) return {};
    return shared::console::DecodeLoginAnswer(*answer);
}

bool ConsoleClient::Logout() { return Exchange(shared::console::LetterField('j')).has_value(); }

std::optional<std::pair<std::string, std::string>> ConsoleClient::Probe(const std::string& first,
                                                                        const std::string& second) {
    shared::FieldWriter w;
    w.Raw(shared::console::LetterField('w'));
    w.Text(first, 30);
    w.Text(second, 20);
    const auto answer = Exchange(w.Bytes());
    if (!answer || answer->size() != 20) return std::nullopt;
    return std::pair{shared::FieldToText(answer->substr(0, 10)), shared::FieldToText(answer->substr(10))};
}

std::optional<std::string> ConsoleClient::Request(char letter,
                                                  const std::vector<std::pair<std::string, std::size_t>>& fields) {
    shared::FieldWriter w;
    w.Raw(shared::console::LetterField(letter));
    for (const auto& [text, width] : fields) w.Text(text, width);
    return Exchange(w.Bytes());
}

}  // namespace sim
