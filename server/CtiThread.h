// CtiThread: the reader of PKCti's event files while the number source is
// CTI. The folder watch of IpNumberTh hands it each complete event file; it
// reads and deletes the file, pairs the legs (CtiCallPairing), records the
// call states in the hub's CTI line table and pushes 'c' to the consoles.
// Files that arrive while it is not running stay where they are.
#pragma once

#include <mutex>
#include <string>

#include "server/CtiCalls.h"

namespace server {

class TForm1;

class CtiThread {
  public:
    CtiThread(TForm1& hub, std::string folder);

    // Starts with empty legs and lists (the CTI line table is kept).
    void Start();
    void Stop();
    bool Running() const;

    void HandleCtiFile(const std::string& name);

  private:
    TForm1& hub_;
    std::string folder_;
    mutable std::mutex lock_;  // alone, or before the hub's ctiLock
    bool running_ = false;
    CtiCallPairing pairing_;
};

}  // namespace server
