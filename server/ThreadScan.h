// ThreadScan: the watcher of TempData. A recording that appears ("3" name)
// pushes LineActive ('b') and marks its line active; a recording renamed to
// its finished name ("0") pushes LineIdle ('d') and clears the line. A play
// notice (play<N>, put in place by a rename or closed after writing) is read
// and deleted under the named mutex "muaddtofile" and pushed as NewRecord
// ('a') to the consoles whose user may see the record. Completed flushes of
// recordings go on to live listening.
//
// At start the recordings present are active lines (no push) and the
// notices present are handled. When the kernel lost changes, or the watch
// had to be set up again, TempData is listed again and the lines reconciled:
// 'd' for active lines whose recording is gone, 'b' for new ones.
//
// Locks: ringLock (around a recording's push pass) is released before
// stateLock is taken; "muaddtofile" is released before a push.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/DirWatcher.h"
#include "platform/Worker.h"
#include "shared/ConsoleProtocol.h"
#include "shared/PlayNotice.h"
#include "shared/UserSettingsFile.h"

namespace server {

class TForm1;
class LiveListening;

// Whether `user` (a user of `users`) may see a record of `extensions`: the
// first user and a user with an empty list see every record, any other one
// a record with one of its extensions.
bool MaySeeRecord(const std::vector<shared::UserData>& users, const std::string& user,
                  const std::string& extensions);
// The NewRecord push of a notice's 260 bytes (taken up to a zero byte).
std::optional<shared::console::NewRecord> NewRecordOfNotice(std::string_view bytes);

class ThreadScan {
  public:
    ThreadScan(TForm1& hub, LiveListening* live) : hub_(hub), live_(live) {}
    ~ThreadScan() { Stop(); }
    ThreadScan(const ThreadScan&) = delete;
    ThreadScan& operator=(const ThreadScan&) = delete;

    void Start();
    void Stop() { worker_.Stop(); }

    // The folder as it is: at start (`pushes` false) or after lost changes.
    void ListTempData(bool pushes, std::stop_token stop = {});
    void HandleTempDataChange(const platform::DirChange& change, std::stop_token stop = {});

  private:
    void Execute(std::stop_token stop);
    void RecordingStarted(const std::string& device, const std::string& channel, int number);
    void RecordingEnded(const std::string& device, const std::string& channel, int number);
    void HandleNotice(const std::string& name, std::stop_token stop);
    std::string TempData() const;

    TForm1& hub_;
    LiveListening* live_;
    platform::Worker worker_;
    // Notices this watcher has deleted (name -> tick), so the second event
    // of one notice is not retried for seconds. Watcher thread only.
    std::map<std::string, std::uint32_t> taken_;
};

}  // namespace server
