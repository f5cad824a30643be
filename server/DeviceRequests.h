// The device requests: parameters written to and read from a unit through
// PKService's command files ('y', 'x'), the search for new Ethernet VoIP
// units ('3'), and the edits of the register files ('c', 'k', 'p', 'o',
// 'q') with the line names' rows in the SQL Server table Channels.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace server {

class TForm1;
struct RequestContext;

void RegisterDeviceRequestHandlers(TForm1& hub);

// How long each request waits for PKService (milliseconds of the hub's
// clock). A wait ends early once the unit's answer is on disk, and at once
// when the server stops.
struct DeviceWaits {
    static constexpr std::uint32_t kWrite = 3000;       // 'y' for M, S, T, V
    static constexpr std::uint32_t kWriteK1o = 6000;    // 'y' for K1O
    static constexpr std::uint32_t kRead = 3000;        // 'x' for M, S, T, V
    static constexpr std::uint32_t kReadK1o = 5000;     // 'x' for K1O
    static constexpr std::uint32_t kPoll = 100;         // how often the files are looked at
    static constexpr std::uint32_t kPatternTry = 2000;  // 'p': between two looks at the answer
    static constexpr int kPatternTries = 10;
};

// What a file is now, so a later look tells whether it was written anew
// (a rename gives a new inode, an update in place a new time or size).
struct FileMark {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    off_t size = 0;
    static FileMark Of(const std::string& path);
    // True when `now` exists and is not the file this mark saw.
    bool RewrittenIn(const FileMark& now) const;
};

void WriteDeviceParams(RequestContext& c);
void ReadDeviceParams(RequestContext& c);
void SearchDevices(RequestContext& c);
void SetLineFlag(RequestContext& c);
void SaveIdlePattern(RequestContext& c);
void DetectIdlePattern(RequestContext& c);
void SaveLineNames(RequestContext& c);
void DeleteDevice(RequestContext& c);

}  // namespace server
