// A test console: one request per connection to a console server, bound to
// a chosen local address (127.0.0.N), so one machine plays many consoles.
// Typed calls for the requests, and a raw mode that sends any bytes, in
// pieces and slowly, for malformed and partial requests.
#pragma once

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

    const std::string& LastError() const { return error_; }

  private:
    std::string host_;
    std::uint16_t port_;
    std::string local_;
    int timeoutMs_;
    std::string error_;
};

}  // namespace sim
