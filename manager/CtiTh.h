// The CTI reader: watches the recording service's folder for the event
// files of the CTI source, reads and deletes each one, pairs the call legs
// (CtiPairing) and moves each finished call into the call table, and into
// PKCti.log when logging is on. The files already there at start, and those
// whose changes were lost, are read in the order they were written.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>

#include "manager/CtiPairing.h"
#include "platform/FolderFeed.h"

namespace manager {

class TForm1;

inline constexpr char kCtiLogName[] = "PKCti.log";
inline constexpr std::size_t kCtiLogColumn = 20;

struct CtiOptions {
    int openTries = 100;        // a file that is there but cannot be read yet
    int deleteTries = 10;
    std::uint32_t retryMs = 100;
    std::uint32_t pollMs = 0;
    CtiLimits limits;
};

class CtiTh {
  public:
    explicit CtiTh(TForm1& hub, CtiOptions options = {});

    void Execute(std::stop_token stop);
    bool Watching() const { return feed_.Watching(); }
    const std::string& Folder() const { return folder_; }

    // Reads, deletes and applies one event file of the folder.
    void HandleCtiFile(const std::string& name, std::stop_token stop = {});
    const CtiPairing& Pairing() const { return pairing_; }
    // True while an event file is being handled: its file may already be
    // gone while its event is still applied.
    bool Busy() const { return busy_.load() != 0; }

  private:
    void Move(const std::vector<CtiEntry>& entries, std::stop_token stop);

    TForm1& hub_;
    const std::string folder_;
    CtiOptions options_;
    platform::FolderFeed feed_;
    CtiPairing pairing_;
    std::atomic<int> busy_{0};
};

// A line of PKCti.log: time added, key, EXT, NUMBER, CALLERID and direction,
// each cut or padded to 20 characters.
std::string CtiLogLine(const std::string& addedAt, const CtiEntry& entry);

}  // namespace manager
