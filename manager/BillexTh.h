// The billing import: watches the billing program's folder and turns each
// call it adds to "Calls.dbf", and each line of "PbxCollect01.log", into a
// row of the call table, where the movers find the numbers of their
// recordings. It only reads the billing program's files.
//
// Calls.dbf is read from its header: only records that the header counts
// and that the file holds whole are taken, so a half-written append waits
// until it is complete. The calls there at start are never imported; a file
// that was rewritten, packed or replaced (fewer records, another file, its
// last record gone) is taken as it stands, like at start, with a log line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stop_token>
#include <string>

#include "manager/CallInfoTable.h"
#include "platform/FolderFeed.h"
#include "shared/BillexFiles.h"

namespace manager {

class TForm1;

// The newest records taken per change; older ones added since are skipped.
inline constexpr int kBillingLookBack = 10;
// The call table keeps at most this many rows after a push.
inline constexpr std::size_t kCallInfoMaxRows = 50;

struct BillexOptions {
    std::uint32_t pollMs = 1000;   // the billing folder is often a network share
    std::uint32_t retryMs = 1000;  // a folder that cannot be watched
};

class BillexTh {
  public:
    BillexTh(TForm1& hub, std::string billexFolder, BillexOptions options = {});

    void Execute(std::stop_token stop);
    bool Watching() const { return feed_.Watching(); }

    // One change notification for `name` of the billing folder.
    void HandleBillingChange(const std::string& name, std::stop_token stop = {});
    // Takes up to `lookBack` records added since the last read, newest
    // first; without `push` it only notes where the file stands.
    void ReadBillingRecords(const std::string& name, int lookBack, bool push, std::stop_token stop = {});
    // The line and extension of the last line of the PBX log, once per
    // complete line.
    void ReadPbxCollectTail(const std::string& name, bool push, std::stop_token stop = {});

  private:
    // Appends the row under mutexGetNum unless the worker is stopping (its
    // number source is no longer in force; false then); the oldest row goes
    // beyond 50.
    bool Push(CallInfoRow row, std::stop_token stop);
    void LogAccessError(const std::string& path, bool exists);
    std::string PathOf(const std::string& name) const;
    std::string CallsDbfName() const;

    TForm1& hub_;
    const std::string folder_;
    platform::FolderFeed feed_;

    // Where Calls.dbf stood at the last read.
    struct Baseline {
        bool known = false;
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t records = 0;
        shared::BillingKey lastKey;
    } calls_;
    bool notBillingLogged_ = false;

    // The PBX log at its last read.
    struct LogState {
        bool known = false;
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t size = 0;
    } pbx_;
};

}  // namespace manager
