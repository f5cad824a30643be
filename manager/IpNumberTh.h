// The number notes reader: watches the PKService folder for the notes that
// the recording service leaves there (the VoIP call notes "ipcalldatas" and
// the analog-line number notes "numberkm"), reads each complete note once,
// deletes it and keeps what it says in the hub's tables, where the movers
// look the numbers of their recordings up.
//
// Only names of exactly those forms are taken (the mailbox's command files
// share the folder), only regular files are read, never through a link and
// never more than a note can hold. Each table holds at most kMaxNotes
// entries (the oldest is dropped first) and none older than kMaxNoteAgeMs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>

namespace manager {

class TForm1;

class IpNumberTh {
  public:
    static constexpr std::size_t kMaxNotes = 4096;
    static constexpr std::uint32_t kMaxNoteAgeMs = 48u * 3600 * 1000;

    explicit IpNumberTh(TForm1& hub);

    // Watches the folder until `stop`; the notes there at the start (and
    // after changes the kernel lost) are read first.
    void Execute(std::stop_token stop);
    // Handles one file name of the folder.
    void StoreNumberFile(const std::string& name);

    const std::string& Folder() const { return folder_; }

  private:
    void StoreIpNote(const std::string& name);
    void StoreLineNote(const std::string& name, const std::string& serial, char line);
    // Drops entries past their age, then the oldest beyond the bound.
    void Prune(std::uint32_t now);

    TForm1& hub_;
    const std::string folder_;
};

}  // namespace manager
