// The configuration exchange of the units that answer a query over USB
// (KTS, KSS, KM4, and with their own query and answer, the VoIP units): it
// sends the settings command the console built, asks the unit for its
// configuration, keeps it as the unit's settings file and registers a unit
// set to Ethernet for capture.
//
// Each reader keeps its own requests (ConfigRequests): the mailbox loads a
// reader's command and sets its flag; the reader runs the exchange at its
// next pass. The hub's exchange lock ("bjeli672446") is taken only when a
// request is pending and only for the exchange itself, so exchanges run one
// at a time while the other readers go on reading their units.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "shared/DeviceSettingsFile.h"
#include "shared/EthUnit.h"

namespace service {

class UsbReader;

// The pending requests of one reader. The mailbox offers, the reader takes.
class ConfigRequests {
  public:
    enum class Kind { Write, Read };
    struct Taken {
        bool write = false;
        bool read = false;
        std::vector<std::uint8_t> command;  // the command of the last write offered
    };

    // Loads `command` (for a write) and sets the flag; wakes the reader's
    // pause. False when the reader takes no more requests.
    bool Offer(Kind kind, std::vector<std::uint8_t> command = {});
    bool Pending() const { return writeRequest_ || readRequest_; }
    // Takes what is pending and clears it: a request offered during the
    // exchange waits for the next one.
    Taken Take();
    // The reader is leaving: later offers are refused.
    void Close();
    // Woken by each offer; a reader's pauses sleep on it.
    platform::Wakeup& Wake() { return wake_; }

  private:
    std::mutex m_;
    bool closed_ = false;
    std::vector<std::uint8_t> command_;
    std::atomic<bool> writeRequest_{false};
    std::atomic<bool> readRequest_{false};
    platform::Wakeup wake_;
};

// What a family's exchange is made of.
struct ConfigFamily {
    std::vector<std::uint8_t> query;  // sent after the command (or alone for a read-back)
    std::size_t readSize = 40000;     // one read of the answer
    std::uint32_t commandPauseMs = 500;
    std::uint32_t answerTimeoutMs = 1000;  // after the query
    std::uint32_t readStepMs = 100;        // the read time-out while the answer is awaited
    std::size_t answerSpan = 64;           // at least the marker and the longest answer
    shared::SettingsForm form = shared::SettingsForm::DeviceBlock;
    // The answer's bytes in what came, nullopt while none is complete and
    // valid; `command` is the write's command (nullptr for a read-back).
    std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t> bytes,
                                                           const std::vector<std::uint8_t>* command)>
        findAnswer;
    // The settings file of a read-back's answer.
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> answer)> fileOfAnswer;
    // What is sent for a write, nullopt: nothing. It may change `command`;
    // the file of the write is then made from the command as it stands.
    std::function<std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>& command)> commandToSend;
    // The settings file of a write.
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& command)> fileOfCommand;
    // After a read-back whose file was written (KM4: offset.txt).
    std::function<void(std::span<const std::uint8_t> answer)> afterReadBack;
    // When set (KVO), a write's file comes from its answer: the file of an
    // answer that repeats the settings sent, nullopt when it differs (the
    // file stays as it was); fileOfCommand is then not used.
    std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t> answer,
                                                           const std::vector<std::uint8_t>& command)>
        fileOfEchoedAnswer;
    // No complete answer (to a read-back, or to a write answered from the
    // unit) deletes the settings file.
    bool deleteWithoutAnswer = false;
    // When set, the stream bytes read while the answer was awaited (all but
    // the marker and the answer) go here, in order, instead of being lost.
    std::function<void(std::span<const std::uint8_t> bytes)> streamBytes;
    // A unit in Ethernet mode is registered by its serial's MAC (the VoIP
    // units) instead of by its address.
    bool registerByMac = false;
};

// KTS and KSS: the 9-byte query, 27 answer bytes kept, the DeviceBlock file.
ConfigFamily DeviceBlockFamily(std::size_t readSize, std::size_t answerBytes = 27);
// KM4: 32 answer bytes; a write gets its level bytes from offset.txt (and
// sends nothing without a usable one); a read-back rewrites offset.txt.
// `log` takes the lines about offset.txt.
ConfigFamily Km4Family(std::string managerFolder, std::function<void(std::string_view)> log);

class ConfigExchange {
  public:
    ConfigExchange(UsbReader& reader, ConfigFamily family);

    // The exchange when the reader has a request pending; false when none
    // was. Stop ends it early (nothing more is sent or written).
    bool RunIfPending(std::stop_token stop);

    // The unit's mode and address as last written to its file.
    std::uint8_t transferMode = 1;
    shared::Ipv4Address deviceIp{};

  private:
    void Run(ConfigRequests::Taken request, std::stop_token stop);
    // Reads until an answer has come or the time-out after the query.
    std::optional<std::vector<std::uint8_t>> ReadAnswer(const std::vector<std::uint8_t>* command);
    bool WriteSettingsFile(const std::vector<std::uint8_t>& bytes);
    void DeleteSettingsFile();

    UsbReader& reader_;
    ConfigFamily family_;
};

}  // namespace service
