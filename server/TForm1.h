// PKHttp's hub: the users and settings, the registry of logged-in consoles,
// the line-state tables, the console request server and its threads.
//
// Threads. `Server` (one platform::Worker) accepts connections on the
// console port; each accepted connection is served by a short-lived worker
// of `connections`, at most ServerSettings::maxConnections at once (a
// connection beyond that is closed unserved). Every read of a request waits
// at most ServerSettings::requestReadTimeoutMs. Shutdown() wakes the
// acceptor and every connection (socket shutdown) and joins them all, well
// within the 5 s PKService grants before it kills.
//
// State and locks. Plain std::mutex only, taken in this order and never the
// other way round:
//   dataLock -> stateLock -> ctiLock -> consolesLock -> connectionsLock
//   ctiLock -> lineCallsLock (a leaf: nothing is taken while it is held)
//   ondataLock -> consolesLock
//   ringLock -> the push pass (server/PushSenders.h) -> consolesLock
// ringLock guards the ringing lines and is held around the push pass of a
// recording's start or end, so a blink never interleaves with it; stateLock
// is taken only after it is released. A push pass only queues on the
// consoles' senders, so no lock is ever held across a push connection.
// dataLock serialises every change of the users and settings with the write
// of the data file; stateLock guards the published snapshot pointer and the
// active-line tables; ctiLock the CTI line table; consolesLock the console
// registry; connectionsLock the set of open connections. No lock is held
// across socket I/O, and no lock across a file read or write except the two
// locks that exist to serialise one file each: dataLock ("data") and
// ondataLock ("ondata"), each taken with no other lock held. Named mutexes
// (other programs) are never taken while an in-process lock is held.
//
// Users and settings are published as an immutable snapshot
// (std::shared_ptr<const StateSnapshot>) swapped under stateLock; readers
// (admission, Login) take the pointer and then read without any lock, so a
// Login builds its whole reply from one consistent state while other
// requests go on. The reply is built in memory and sent after every lock is
// released; the console is registered after the reply has gone out whole.
//
// The console protocol is table-driven (shared/ConsoleProtocol.h): the
// admission class of each letter comes from that table, and the handlers
// are one table indexed by letter (RegisterHandler), so later requests add a
// row and a handler and nothing else.
#pragma once

#include <atomic>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/Worker.h"
#include "server/Languages.h"
#include "server/PushSenders.h"
#include "server/ServerSettings.h"
#include "server/CtiThread.h"
#include "server/IpNumberTh.h"
#include "server/SystemSettings.h"
#include "shared/ConsoleListFile.h"
#include "shared/ConsoleProtocol.h"
#include "shared/InstallPath.h"
#include "shared/ScrambleText.h"
#include "shared/SqlServerIni.h"
#include "shared/UserSettingsFile.h"

namespace server {

// One consistent state of the users and settings.
struct StateSnapshot {
    shared::UserSettings settings;  // users[0] is the administrator
    shared::SqlServerSettings sql;
};

// One line being recorded now: device id and channel.
struct ActiveLine {
    std::string device;
    int channel = 0;
};

// One entry of the CTI line table.
struct CtiLine {
    std::string line;
    std::string number;
    std::string partyNumber;
    std::uint8_t incoming = 0;
};

// One line's call state for the web lines page: device id, the line's
// trimmed name as the page showed it, number and other party of its call,
// its 1-based port within the device on the page, and the call's direction.
struct Httpline {
    std::string device;
    std::string lineName;
    std::string number;
    std::string party;
    int port = 0;
    bool incoming = false;
    bool operator==(const Httpline&) const = default;
};

// The port on the lines page of a recording channel: a KT unit (9th
// character of the device id 'T') numbers its channel codes 11, 12, 21 .. 42
// as ports 1 to 8; every other unit's channel is its port.
int LinePortOfChannel(const std::string& device, int channel);

// One ringing line: device id, 0-based channel, blink state.
struct RingingLine {
    std::string device;
    int channel = 0;
    bool blink = false;
};

class TForm1;
class DataThread;
class ThreadScan;
class LiveListening;

// A request being served: the connection, its peer and the hub.
struct RequestContext {
    TForm1& hub;
    platform::net::TcpStream& stream;
    const std::string& peer;
    std::stop_token stop;
};
using RequestHandler = std::function<void(RequestContext&)>;

class TForm1 {
  public:
    // `installRoot` ends with "/".
    explicit TForm1(std::string installRoot = shared::InstallRoot(), platform::Clock& clock = platform::RealClock());
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The start-up: settings, console registry (after a restart marker),
    // users and settings, languages, then the console listener. False when
    // the listener cannot be opened (`error` says why).
    bool FormCreate(std::string* error = nullptr);
    // Stops the listener and every connection and joins them. Runs once.
    void Shutdown();

    // The bound console port (the setting, or the free port chosen for 0).
    std::uint16_t ConsolePort() const { return listener_.Port(); }
    const ServerSettings& Settings() const { return serverSettings_; }

    // ---- users and settings ----
    std::shared_ptr<const StateSnapshot> State() const { return state_.load(); }
    // Reads "data" (and "sql server.ini") into a new snapshot; a missing or
    // corrupt file leaves no users. Start-up only.
    void LoadDataFile();
    // Writes `settings` whole (temporary name, mode 0600, rename) and
    // publishes it; false when the file could not be written (nothing is
    // published then).
    bool SaveDataFile(shared::UserSettings settings);
    // Applies `change` to a copy of the current users and settings, writes
    // the file and publishes the result, all under dataLock, so two changes
    // made at once (users, passwords, settings) never lose one another.
    // `change` returns false to leave everything as it is.
    bool UpdateDataFile(const std::function<bool(shared::UserSettings&)>& change);
    // Publishes new SQL Server settings (their file is written by the caller).
    void PublishSqlSettings(shared::SqlServerSettings sql);
    // The service start type, the launcher entry and the CTI module.
    SystemSettings& System() { return *system_; }

    // ---- console registry ----
    std::vector<shared::ConsoleEntry> Consoles() const;
    // A console logged in: a new entry, or the user of its entry replaced.
    void RegisterConsole(const std::string& host, const std::string& user);
    // Logout: the entry removed (the file rewritten, or deleted when empty).
    void UnregisterConsole(const std::string& host);

    // ---- line state ----
    std::vector<ActiveLine> ActiveLines() const;
    void SetActiveLines(std::vector<ActiveLine> lines);
    std::vector<CtiLine> CtiLines() const;
    void SetCtiLines(std::vector<CtiLine> lines);
    // `change` runs on the CTI line table under ctiLock.
    void UpdateCtiLines(const std::function<void(std::vector<CtiLine>&)>& change);
    CtiThread& Cti() { return *ctiThread_; }
    // The web's line calls: entries are added by the lines page only (one per
    // device id and port, never removed), their calls set by the CTI watcher
    // and cleared when the line's recording ends.
    std::vector<Httpline> LineCalls() const;
    // Appends an entry for each line whose device id and port have none.
    void RegisterLineCalls(const std::vector<Httpline>& lines);
    // The first entry whose line name with "CO" in front is `party` gets the
    // call (texts trimmed).
    void SetLineCallOfParty(const std::string& party, const std::string& number, const std::string& other,
                            bool incoming);
    // The first entry of the device and port loses its number and other party.
    void ClearLineCall(const std::string& device, int port);
    // One line starts or stops being recorded; false when nothing changed.
    bool AddActiveLine(const ActiveLine& line);
    bool RemoveActiveLine(const ActiveLine& line);
    // The ringing lines, guarded by RingLock().
    std::mutex& RingLock() { return ringLock; }
    std::vector<RingingLine>& RingingLinesLocked() { return ringingLines_; }
    // Removes the first entry of `device` and 0-based `channel`; ringLock held.
    bool RemoveRingingLineLocked(const std::string& device, int channel);

    // ---- pushes ----
    // One push pass to every registered console (queued on each console's
    // sender, in registry order): the same message, or one built per console
    // (nullopt: that console gets none).
    void PushToConsoles(std::string message);
    void PushToConsoles(const PushSenders::Builder& build);
    PushSenders& Pushes() { return pushSenders_; }
    LiveListening& Live() { return *live_; }

    // ---- requests ----
    // The user a peer is logged in as (the first registry entry of its
    // address and the first user of that name), or nullopt.
    std::optional<shared::UserData> PeerUser(const std::string& peer, const StateSnapshot& state) const;
    bool Admitted(shared::console::Admission admission, const std::string& peer) const;
    void RegisterHandler(char letter, RequestHandler handler);
    // Serves one connection: letter, admission, the handler; then closes.
    void ServerExecute(platform::net::TcpStream& stream, std::stop_token stop);

    // Failed logins of an address within the last minute.
    int RecentFailedLogins(const std::string& peer);
    void NoteFailedLogin(const std::string& peer);

    platform::Clock& clock;
    const std::string installRoot;
    const std::string managerFolder;
    shared::ScrambleKey scrambleKey = shared::DefaultScrambleKey();
    LanguageTable languages;  // loaded at start-up, read-only afterwards
    // The codec tables, collected at the first Login and read-only after.
    const std::vector<shared::console::CodecEntry>& MonoCodecs();
    const std::vector<shared::console::CodecEntry>& StereoCodecs();

    // The fixed answers of ServerProbe.
    static constexpr const char* kProbeAnswer1 = "100000001";
    static constexpr const char* kProbeAnswer2 = "100000002";

  private:
    void AcceptLoop(std::stop_token stop);
    void Serve(platform::net::TcpStream stream, std::stop_token stop);
    void WriteConsoleList();
    void RegisterBuiltInHandlers();
    void CollectCodecs();

    ServerSettings serverSettings_;
    std::unique_ptr<SystemSettings> system_;
    std::unique_ptr<CtiThread> ctiThread_;
    std::unique_ptr<IpNumberTh> ipNumberTh_;
    PushSenders pushSenders_{clock};
    std::unique_ptr<LiveListening> live_;
    std::unique_ptr<ThreadScan> threadScan_;
    std::unique_ptr<DataThread> dataThread_;
    platform::net::TcpListener listener_;
    platform::Worker server_;
    platform::WorkerRegistry connections_;
    bool started_ = false;
    bool stopped_ = false;

    std::mutex dataLock;  // the changes of the users and settings and the file "data"
    mutable std::mutex stateLock;
    std::atomic<std::shared_ptr<const StateSnapshot>> state_;
    std::vector<ActiveLine> activeLines_;  // guarded by stateLock

    std::mutex ringLock;
    std::vector<RingingLine> ringingLines_;  // guarded by ringLock

    mutable std::mutex ctiLock;
    std::vector<CtiLine> ctiLines_;  // guarded by ctiLock

    mutable std::mutex lineCallsLock;
    std::vector<Httpline> lineCalls_;  // guarded by lineCallsLock

    mutable std::mutex consolesLock;
    std::vector<shared::ConsoleEntry> consoles_;  // guarded by consolesLock
    std::uint64_t consolesVersion_ = 0;           // guarded by consolesLock

    std::mutex ondataLock;             // taken alone: the writes of "ondata"
    std::uint64_t ondataVersion_ = 0;  // guarded by ondataLock

    mutable std::mutex connectionsLock;
    std::set<platform::net::TcpStream*> open_;  // guarded by connectionsLock
    int serving_ = 0;                           // guarded by connectionsLock
    bool accepting_ = true;                     // guarded by connectionsLock

    std::mutex failedLock;  // alone: the failed-login times by address
    std::map<std::string, std::deque<std::uint32_t>> failedLogins_;

    std::once_flag codecsOnce_;
    std::vector<shared::console::CodecEntry> monoCodecs_, stereoCodecs_;

    std::array<RequestHandler, 256> handlers_{};
};

}  // namespace server
