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

namespace sim {

namespace {
using Fields = std::vector<std::pair<std::string, std::size_t>>;
std::string Flag(bool b) { return b ? "1" : "0"; }
void AddUserFields(Fields& f, const ConsoleClient::UserFields& u, bool withPassword) {
    f.emplace_back(u.name, 100);
    if (withPassword) f.emplace_back(u.password, 100);
    for (bool b : {u.active, u.mayListen, u.maySetup, u.mayDelete}) f.emplace_back(Flag(b), 1);
    f.emplace_back(u.extensions, 500);
    f.emplace_back(u.description, 100);
}
void AddKey(Fields& f, const ConsoleClient::RecordKey& k) {
    f.emplace_back(k.line, 30);
    f.emplace_back(k.start, 30);
}
}  // namespace

ConsoleClient::Answer ConsoleClient::SaveSettings(const shared::console::SaveSettingsRequest& settings) {
    shared::FieldWriter w;
    w.Raw(shared::console::LetterField('b'));
    shared::console::EncodeSaveSettings(w, settings);
    return Exchange(w.Bytes());
}
ConsoleClient::Answer ConsoleClient::SetLineFlag(const std::string& device, int line, bool flag) {
    return Request('c', {{device, 30}, {std::to_string(line), 2}, {Flag(flag), 1}});
}
ConsoleClient::Answer ConsoleClient::QueryRecords(const std::string& fromDate, const std::string& fromTime,
                                                  const std::string& toDate, const std::string& toTime,
                                                  const std::array<std::pair<bool, std::string>, 3>& filters) {
    Fields f{{fromDate, 30}, {fromTime, 30}, {toDate, 30}, {toTime, 30}};
    for (const auto& [on, list] : filters) {
        f.emplace_back(Flag(on), 1);
        f.emplace_back(list, 500);
    }
    return Request('d', f);
}
ConsoleClient::Answer ConsoleClient::ChangePassword(const std::string& user, const std::string& password) {
    return Request('e', {{user, 100}, {password, 100}});
}
ConsoleClient::Answer ConsoleClient::AddUser(const UserFields& user) {
    Fields f;
    AddUserFields(f, user, true);
    return Request('f', f);
}
ConsoleClient::Answer ConsoleClient::DeleteUser(const std::string& name) { return Request('g', {{name, 100}}); }
ConsoleClient::Answer ConsoleClient::EditUser(const std::string& oldName, const UserFields& user) {
    Fields f{{oldName, 100}};
    AddUserFields(f, user, false);
    return Request('h', f);
}
ConsoleClient::Answer ConsoleClient::FetchRecord(const RecordKey& key) {
    Fields f;
    AddKey(f, key);
    return Request('i', f);
}
ConsoleClient::Answer ConsoleClient::SaveIdlePattern(const std::string& device, const std::string& pattern) {
    return Request('k', {{device, 30}, {pattern, 10}});
}
ConsoleClient::Answer ConsoleClient::StartListening(const std::string& deviceAndLine) {
    return Request('l', {{deviceAndLine, 30}});
}
ConsoleClient::Answer ConsoleClient::SetComment(const std::string& line, const std::string& date,
                                                const std::string& time, const std::string& comment) {
    return Request('m', {{line, 30}, {date, 30}, {time, 30}, {comment, 100}});
}
ConsoleClient::Answer ConsoleClient::DeleteRecords(const std::vector<RecordKey>& keys) {
    Fields f{{std::to_string(keys.size()), 10}};
    for (const auto& k : keys) AddKey(f, k);
    return Request('n', f);
}
ConsoleClient::Answer ConsoleClient::SaveLineNames(
    const std::array<std::vector<std::pair<std::string, std::vector<std::string>>>, 4>& groups) {
    Fields f;
    for (const auto& group : groups) {
        f.emplace_back(std::to_string(group.size()), 10);
        for (const auto& [id, names] : group) f.emplace_back(id, 30);
        for (const auto& [id, names] : group)
            for (const auto& n : names) f.emplace_back(n, 30);
    }
    return Request('o', f);
}
ConsoleClient::Answer ConsoleClient::DetectIdlePattern(const std::string& device) { return Request('p', {{device, 30}}); }
ConsoleClient::Answer ConsoleClient::DeleteDevice(const std::string& device) { return Request('q', {{device, 30}}); }
ConsoleClient::Answer ConsoleClient::SetKeepFlag(const RecordKey& key, bool keep) {
    Fields f;
    AddKey(f, key);
    f.emplace_back(Flag(keep), 1);
    return Request('r', f);
}
ConsoleClient::Answer ConsoleClient::StopListening() { return Request('s', {}); }
ConsoleClient::Answer ConsoleClient::ReadDeviceParams(const std::string& device) { return Request('x', {{device, 30}}); }
ConsoleClient::Answer ConsoleClient::WriteDeviceParams(const std::string& device, const std::string& rawBlock) {
    return Exchange(shared::console::LetterField('y') + shared::TextToField(device, 30) + rawBlock);
}
ConsoleClient::Answer ConsoleClient::CallStatistics(const std::string& from, const std::string& to,
                                                    const std::string& mode) {
    return Request('z', {{from, 30}, {to, 30}, {mode, 1}});
}
ConsoleClient::Answer ConsoleClient::SetLineMessage(const std::string& device, const std::string& slot,
                                                    const std::string& delay, const std::string& path) {
    return Request('1', {{device, 30}, {slot, 2}, {delay, 2}, {path, 500}});
}
ConsoleClient::Answer ConsoleClient::DeleteLineMessage(const std::string& device, const std::string& slot) {
    return Request('2', {{device, 30}, {slot, 2}});
}
ConsoleClient::Answer ConsoleClient::SearchDevices() { return Request('3', {}); }
ConsoleClient::Answer ConsoleClient::SaveLineMessages(const std::string& device,
                                                      const std::array<std::pair<std::string, std::string>, 8>& slots) {
    Fields f{{device, 30}};
    for (const auto& [delay, path] : slots) {
        f.emplace_back(delay, 2);
        f.emplace_back(path, 500);
    }
    return Request('4', f);
}

}  // namespace sim
