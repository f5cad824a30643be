// A test console: one request per connection to a console server, bound to
// a chosen local address (127.0.0.N), so one machine plays many consoles.
// Typed calls for the requests, and a raw mode that sends any bytes, in
// pieces and slowly, for malformed and partial requests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/ConsoleProtocol.h"

namespace sim {

class ConsoleClient {
  public:
    // `local` empty: the system chooses the local address.
    ConsoleClient(std::string host, std::uint16_t port, std::string local = {}, int timeoutMs = 10000)
        : host_(std::move(host)), port_(port), local_(std::move(local)), timeoutMs_(timeoutMs) {}

    // Sends `request` whole and reads everything until the server closes.
    // nullopt when the connection fails or the answer does not end in time.
    std::optional<std::string> Exchange(const std::string& request);
    // Sends `pieces` one after another, `pauseMs` apart, then reads to the
    // end (or until the server closes early).
    std::optional<std::string> ExchangeSlowly(const std::vector<std::string>& pieces, int pauseMs);

    shared::console::LoginAnswer Login(const std::string& user, const std::string& password);
    bool Logout();
    // The two answers of ServerProbe, or nullopt.
    std::optional<std::pair<std::string, std::string>> Probe(const std::string& first = "probe",
                                                             const std::string& second = "probe");
    // A request of `letter` with the given fields (text, width) after it.
    std::optional<std::string> Request(char letter, const std::vector<std::pair<std::string, std::size_t>>& fields);

    // Typed calls for the other requests, widths as the protocol table
    // gives them. Each returns the raw answer (empty for requests without a
    // reply), or nullopt when the exchange failed.
    using Answer = std::optional<std::string>;
    struct RecordKey {
        std::string line;   // 30
        std::string start;  // 30: "dd.mm.yyyy hh mm ss"
    };
    struct UserFields {
        std::string name, password;
        bool active = true, mayListen = false, maySetup = false, mayDelete = false;
        std::string extensions, description;
    };
    Answer SaveSettings(const shared::console::SaveSettingsRequest& settings);
    Answer SetLineFlag(const std::string& device, int line, bool flag);
    Answer QueryRecords(const std::string& fromDate, const std::string& fromTime, const std::string& toDate,
                        const std::string& toTime, const std::array<std::pair<bool, std::string>, 3>& filters);
    Answer ChangePassword(const std::string& user, const std::string& password);
    Answer AddUser(const UserFields& user);
    Answer DeleteUser(const std::string& name);
    Answer EditUser(const std::string& oldName, const UserFields& user);
    Answer FetchRecord(const RecordKey& key);
    Answer SaveIdlePattern(const std::string& device, const std::string& pattern);
    Answer StartListening(const std::string& deviceAndLine);
    Answer SetComment(const std::string& line, const std::string& date, const std::string& time,
                      const std::string& comment);
    Answer DeleteRecords(const std::vector<RecordKey>& keys);
    // Per group (KVO, KT, KS, KM): each device id with its line names.
    Answer SaveLineNames(const std::array<std::vector<std::pair<std::string, std::vector<std::string>>>, 4>& groups);
    Answer DetectIdlePattern(const std::string& device);
    Answer DeleteDevice(const std::string& device);
    Answer SetKeepFlag(const RecordKey& key, bool keep);
    Answer StopListening();
    Answer ReadDeviceParams(const std::string& device);
    Answer WriteDeviceParams(const std::string& device, const std::string& rawBlock);
    Answer CallStatistics(const std::string& from, const std::string& to, const std::string& mode);
    Answer SetLineMessage(const std::string& device, const std::string& slot, const std::string& delay,
                          const std::string& path);
    Answer DeleteLineMessage(const std::string& device, const std::string& slot);
    Answer SearchDevices();
    Answer SaveLineMessages(const std::string& device, const std::array<std::pair<std::string, std::string>, 8>& slots);

    const std::string& LastError() const { return error_; }

  private:
    std::string host_;
    std::uint16_t port_;
    std::string local_;
    int timeoutMs_;
    std::string error_;
};

}  // namespace sim
