// Live listening: a console that asks to listen to a line ('l') receives, on
// a connection of its own to its push port, the letter "e" and then one
// chunk of the line's newest audio for every completed flush of the line's
// recording in TempData: 8000 bytes for a KM unit (8-bit PCM mono), 16000
// for every other (A-law stereo). Only recordings still being written ("3"
// names) are read: a finished one carries the trailer. 's' ends the
// console's session. A console has at most one session; a second 'l' points
// it at the new line. A chunk that cannot be written ends the session, so a
// console that has gone away is forgotten and may listen again later.
//
// The session runs in its request's connection thread; the TempData watcher
// (ThreadScan) tells the sessions of each flush. onlineLock guards the
// session list and each session's fields; it is taken alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace server {

struct RequestContext;
class TForm1;

class LiveListening {
  public:
    explicit LiveListening(TForm1& hub) : hub_(hub) {}

    void StartListening(RequestContext& c);  // 'l'
    void StopListening(RequestContext& c);   // 's'
    // A recording of TempData was flushed (its writer closed it).
    void RecordingFlushed(const std::string& name);

    // The chunk size for a unit: 8000 when its 9th character is 'M'.
    static std::size_t ChunkSize(const std::string& serial);
    std::size_t Sessions();

  private:
    struct Online;
    // Sends at most one chunk of `name` and moves the session's last size
    // on; false when the chunk could not be written.
    bool SendRecordingTail(Online& s, const std::string& name);

    TForm1& hub_;
    std::mutex onlineLock;
    std::vector<std::shared_ptr<Online>> onlineSessions;  // guarded by onlineLock
};

}  // namespace server
