// PKService's hub: the state shared by the device threads, the scan and the
// mailbox, and the service's start-up and shutdown.
//
// Lock order: configExchange before readerListMutex and before
// ethListMutex (an exchange registers its unit); mutexUpdev before
// ethListMutex before callListMutex before senderListMutex; readerListMutex
// and ethListMutex before a reader's request lock (the mailbox offers under
// them). startOnceMutex_ and acceptWindowMutex_ are leaves: nothing else is
// taken while one is held. The recording registry's lock and the renaming
// workers' list are taken last (callListMutex holds them while a VoIP call's
// file starts or ends).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/UsbLibrary.h"
#include "platform/UsbPortControl.h"
#include "platform/Worker.h"
#include "service/IpNumbers.h"
#include "service/ConfigExchange.h"
#include "service/EthFrameHooks.h"
#include "service/Recordings.h"
#include "service/Signalling.h"
#include "service/VoipCalls.h"
#include "shared/EthUnit.h"
#include "shared/RegisterFile.h"

namespace service {

class UsbReader;
class KTS;
class KSS;
class Km4EthUnit;
class SendWavToKM4;
enum class UsbFamily;

// An Ethernet VoIP unit known from the KVO register file or accepted by the
// capture.
struct kvominfo {
    std::string serial;
    // Settings writes (the 52-byte command) and read-backs from the mailbox.
    std::shared_ptr<ConfigRequests> requests = std::make_shared<ConfigRequests>();
    // The first announcement of the unit brings a query (ethListMutex).
    bool queryPending = true;
};

class TForm1 {
  public:
    TForm1(platform::Clock& clock, platform::UsbLibrary& usb, platform::UsbPortControl& ports);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Cleans the work folders, scans the units once, starts PKManager and
    // PKHttp and the scan thread.
    void StartUp();
    // Stops every thread, hands unfinished recordings over, ends PKManager,
    // PKHttp and every PKCti of this installation. Runs once.
    void Shutdown();
    // Ends every PKCti process whose executable lies under this install root.
    void KillCtiProcesses();
    // Ends every process named `fileName` whose executable lies under this
    // install root; how many there were.
    int EndProgramsOfThisRoot(const std::string& fileName);
    // Sets the folders from the install root (done by StartUp).
    void PrepareFolders();

    // ---- Device discovery
    // One pass of the device scan.
    void ScanDevices();
    // Disables (`enable` false) or enables the USB unit with this serial,
    // logs the real outcome and leaves its marker file.
    void SetUsbPortState(std::string_view serial, bool enable);
    // The family openers: open the unit with its family's link set-up and
    // start its reader.
    void OpenKVODevice(const std::string& serial);
    void OpenKTDevice(const std::string& serial);
    void OpenKTSDevice(const std::string& serial);
    void OpenKSDevice(const std::string& serial);
    void OpenKMDevice(const std::string& serial);
    void OpenKSSDevice(const std::string& serial);
    void OpenKM4Device(const std::string& serial);

    // ---- Recording files and the service log
    // A line of PKService.log: date and time, the serial, " - ", the message.
    void WriteLog(std::string_view serial, std::string_view message);
    // A line without serial (USB port lines, service notes).
    void WritePlainLog(std::string_view message, int attempts = 100);
    // Renames a finished recording `folder` + `name` from its '3' name to its
    // '0' name in a short-lived worker (RenFileThread).
    void StartRenFileThread(std::string folder, std::string name);
    // The device-lost hand-over: '-' on the unit's record (when it has one),
    // then the unit's recordings that `owner` or no reader writes become
    // finished recordings.
    void DeviceLost(const void* owner, std::string_view serial, shared::RegisterKind kind);

    // ---- Ethernet units and presence
    bool RegisterIpDevice(std::string_view serial, std::span<const std::uint8_t> block);
    bool RegisterMacDevice(std::string_view serial);
    bool WatchIpDevice(std::string_view serial, std::span<const std::uint8_t> block);
    bool WatchMacDevice(std::string_view serial);
    void UnwatchDevice(std::string_view serial);
    void StartSniffer();
    void StartStopKVOThread();
    // The acceptance window of new Ethernet VoIP units ("stoprea"): opened
    // or moved on to `ms` from now; addMode tells whether it is open, and
    // AcceptWindowOpen() closes it once its time has passed.
    void OpenAcceptWindow(std::uint32_t ms);
    bool AcceptWindowOpen();
    // One pass of the presence thread over watchList.
    void PresencePass();
    // The unit's on-line mark in its register file ('-' when `off`).
    void MarkDevice(std::string_view serial, bool off);

    // ---- VoIP calls: the one RTP path and signalling entry of every
    // capture source (KVO units, the Ethernet capture). The source looks its
    // serial up before (ethListMutex comes before callListMutex).
    void FeedRtp(RtpSource& source, const RtpPacket& packet);
    void FeedSignalling(SignallingProtocol protocol, std::span<const std::uint8_t> message);
    // The lowest slot no call holds, -1 when all are held; callListMutex held.
    int FindFreeCallSlot();
    // One pass of StopKVOThread: ends the calls with no second for 3 s.
    void StopKvoPass();

    platform::Clock& clock;
    platform::UsbLibrary& usb;
    platform::UsbPortControl& ports;

    std::string managerFolder;  // root/PKManager: register files, logs, TempData
    std::string httpFolder;     // root/PKHttpServer
    std::string serviceFolder;  // root/PKService: command files, note files
    std::string tempFolder;     // managerFolder + "/TempData"

    bool firstScan = false;
    std::atomic<bool> addMode{false};
    std::atomic<bool> snifferStarted{false};
    std::atomic<bool> enabledKvoStarted{false};
    std::atomic<bool> stopKvoStarted{false};

    std::mutex callListMutex;
    // Guards watchList, ethTable, kvomUnits and the Ethernet family objects.
    std::mutex ethListMutex;
    std::mutex senderListMutex;
    // "mutexupdev": usbSerials between the scan and the lost-unit handling.
    std::timed_mutex mutexUpdev;
    // "bjeli672446": every configuration exchange with a unit.
    std::mutex configExchange;
    // The reader lists below and the ownership of every reader.
    std::mutex readerListMutex;

    std::vector<std::string> usbSerialsPrev;
    std::vector<std::string> usbSerials;

    std::vector<shared::ipen> ethTable;
    std::vector<shared::ipen> watchList;
    std::vector<kvominfo> kvomUnits;

    // Live readers of the families that the mailbox addresses.
    std::vector<UsbReader*> kvoThreads, ktsThreads, kssThreads, km4Threads;

    RecordingRegistry recordings;

    // Guarded by callListMutex; after `recordings`, which the calls' files use.
    std::vector<std::unique_ptr<ipinfo>> ipCalls;  // in the order of their creation
    IpNumberTable ipNumbers;
    // The Ethernet KTS objects, one per unit, created by RegisterIpDevice;
    // guarded by ethListMutex, kept (at stable addresses) until the service
    // ends.
    std::vector<std::unique_ptr<KTS>> ktsUnits;
    // The frame dispatch's entry: one 640-byte block of the unit's stream
    // for its Ethernet object; false when the unit has none.
    bool FeedKtsUnit(std::string_view serial, std::span<const std::uint8_t> block);
    // The unit's Ethernet object, nullptr when it has none.
    KTS* KtsUnitOf(std::string_view serial);
    // The family objects of the Ethernet units, one per serial, created by
    // RegisterIpDevice and kept (at stable addresses) until the end; used
    // under ethListMutex by the capture's frame dispatch.
    std::list<std::unique_ptr<KSS>> kssUnits;
    // The KSS object of `serial`, or nullptr (ethListMutex held).
    KSS* KssUnitOf(std::string_view serial);
    // Where the capture's frame dispatch hands unit frames by family and
    // frames by destination; the KTS and KSS sinks are set by the
    // constructor, other families register theirs before the capture starts.
    EthFrameHooks frameHooks;

    // The KM4 objects of Ethernet units, one per serial, created by
    // RegisterIpDevice and kept (at stable addresses) until the end; used
    // under ethListMutex by the frame dispatch. Their announcement senders
    // are in km4Senders, guarded by senderListMutex.
    std::list<std::unique_ptr<Km4EthUnit>> km4Units;
    std::list<std::unique_ptr<SendWavToKM4>> km4Senders;
    // The frame dispatch's entries: one 160-byte block of the unit's data
    // for its Ethernet object (false when the unit has none), and a frame
    // towards `destination`, which acknowledges that address's sender.
    bool FeedKm4Unit(std::string_view serial, std::span<const std::uint8_t> block);
    void AcknowledgeKm4Senders(const shared::Ipv4Address& destination);
    // The KM4 object of `serial`, or nullptr (ethListMutex held).
    Km4EthUnit* Km4UnitOf(std::string_view serial);
    // The packet counter that every KM4 unit's announcements share.
    std::atomic<std::uint8_t> announcementCounter{0};
    // The UDP ports of the announcement senders (local, the unit's).
    std::uint16_t km4LocalPort = 5521;
    std::uint16_t km4UnitPort = 5522;

    pid_t managerProcess = -1;
    pid_t httpProcess = -1;

  private:
    friend class UsbReader;
    pid_t StartProgram(const std::string& relativePath);
    void OpenUsbUnit(UsbFamily family, const std::string& serial);
    std::vector<UsbReader*>* ListOf(UsbFamily family);
    void ReaderEnded(UsbReader& reader);
    // Joins the readers that have ended; returns how many still run.
    std::size_t ReapReaders();
    void StopThreads();
    // Starts `worker` once per process (`flag` tells), under startOnceMutex_.
    void StartOnce(std::atomic<bool>& flag, platform::Worker& worker, const char* name,
                   platform::Worker::Body body);
    void RegisterStartUpEthernetUnits();
    void RegisterEthernetFamilies();
    bool AddWatch(shared::ipen entry);
    std::vector<std::string> ListUsbUnits();
    void WriteCallWav(RtpSource& source, const RtpPacket& packet, int slot, std::uint64_t id);
    void WriteIpCallNote(ipnumber& numbers, ipinfo& call, std::uint32_t now);
    bool WriteNoteFile(const std::string& folder, std::uint32_t& counter, const std::string& bytes);

    std::list<std::unique_ptr<UsbReader>> readers_;
    platform::WorkerRegistry renamers_;
    platform::Worker getDevThread_;
    platform::Worker kvoWriteThread_;
    std::mutex acceptWindowMutex_;
    std::uint32_t acceptUntil_ = 0;
    platform::Worker sniffer_;
    platform::Worker stopKvoThread_;
    platform::Worker enabledKvo_;
    std::mutex startOnceMutex_;
    std::set<std::string> refusedSerials_;  // refused by the last pass, logged once
    std::atomic<bool> shutDown_{false};
    bool started_ = false;
    std::uint64_t ipCallIds_ = 0;     // callListMutex
    bool ipCallsFullLogged_ = false;  // callListMutex: every slot held, logged once
};

}  // namespace service
