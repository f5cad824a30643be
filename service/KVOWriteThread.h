// The command-file mailbox: PKHttp leaves a command file in the PKService
// folder, the mailbox hands its request to the reader of the unit it names
// (or to the unit's entry for Ethernet VoIP units) and deletes the file.
//
// Only complete files are read (closed after writing, or renamed into the
// folder), and only regular files, opened without following a link and
// without blocking, so a FIFO or a link is never opened through. The folder
// is looked at whole when the mailbox starts and after the change queue
// overflowed. A settings file ('c') must have exactly the size of its
// family's command, or it is refused: no request is made of half a command.
// The mailbox never holds the exchange lock: requests are handed to each
// reader's own request state, which its next exchange takes.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

namespace service {

class TForm1;

class KVOWriteThread {
  public:
    // The acceptance window of new Ethernet VoIP units after a "stoprea" file.
    static constexpr std::uint32_t kAcceptWindowMs = 15000;

    // The thread body: watches the hub's service folder until `stop`.
    static void Execute(TForm1& hub, std::stop_token stop);
    // Handles the folder entry `name` (UTF-8, as the folder lists it).
    static void HandleCommandFile(TForm1& hub, const std::string& name);
};

}  // namespace service
