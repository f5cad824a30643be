#include "service/TForm1.h"

#include <climits>
#include <cstdlib>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/TextLog.h"
#include "service/KTS.h"
#include "service/KVOWriteThread.h"
#include "service/Km4Ethernet.h"
#include "service/Kss.h"
#include "service/UsbReader.h"
#include "service/WorkFolder.h"
#include "shared/InstallPath.h"
#include "shared/LogLine.h"
#include "shared/RecordingName.h"
#include "shared/RegisterFile.h"

namespace service {
namespace {

// How long PKManager and PKHttp get for their orderly stop before SIGKILL.
constexpr int kProgramStopGraceMs = 5000;

std::string RealPathOf(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

}  // namespace

TForm1::TForm1(platform::Clock& c, platform::UsbLibrary& u, platform::UsbPortControl& p)
    : clock(c), usb(u), ports(p) {
    RegisterEthernetFamilies();
}

TForm1::~TForm1() {
    if (started_)
        Shutdown();
    else
        StopThreads();
}

void TForm1::StopThreads() {
    shutDown_ = true;
    kvoWriteThread_.Stop();
    getDevThread_.Stop();
    std::list<std::unique_ptr<UsbReader>> readers;
    {
        std::lock_guard lock(readerListMutex);
        for (auto& r : readers_) r->RequestStop();
        readers.swap(readers_);
    }
    readers.clear();  // joins each reader and releases its unit
    {
        std::lock_guard lock(startOnceMutex_);
        for (auto* w : {&enabledKvo_, &sniffer_, &stopKvoThread_}) w->RequestStop();
    }
    enabledKvo_.Stop();
    sniffer_.Stop();
    stopKvoThread_.Stop();
    {
        // The Ethernet units' audio so far is written before the hand-over.
        std::lock_guard lock(ethListMutex);
        for (auto& u : kssUnits) u->FlushAll();
        for (auto& u : km4Units) u->FlushAll();
    }
    // The senders' list is no longer changed: the readers and the capture
    // have ended.
    for (auto& s : km4Senders) s->Stop();
    renamers_.StopAll();
}

void TForm1::StartRenFileThread(std::string folder, std::string name) {
    renamers_.Spawn("RenFileThread",
                    [this, folder = std::move(folder), name = std::move(name)](std::stop_token st) {
                        const std::string serial = shared::SerialOfRecordingName(name);
                        RenameFinished(folder, name, clock, st, [&](std::string_view line) {
                            WriteLog(serial, line);
                            platform::Diag(line);
                        });
                    });
}

void TForm1::DeviceLost(const void* owner, std::string_view serial, shared::RegisterKind kind) {
    // Only the unit's own record gets the mark; a unit without one writes none.
    shared::RegisterFile(managerFolder, kind)
        .WriteCharOfUnit(serial, shared::RegisterCommon::kOnlineMark, '-', shared::Retry::Times(20));
    const auto handed = recordings.HandOver(owner, serial, tempFolder);
    for (const auto& name : handed) platform::Diag("handed over: " + name);
}

void TForm1::WriteLog(std::string_view serial, std::string_view message) {
    platform::AppendLogLine(managerFolder + "/PKService.log",
                            shared::ServiceLogLine(clock.Now(), serial, message), shared::Retry::Times(100));
}

void TForm1::WritePlainLog(std::string_view message, int attempts) {
    platform::AppendLogLine(managerFolder + "/PKService.log", shared::PlainLogLine(clock.Now(), message),
                            shared::Retry::Times(attempts));
}

void TForm1::PrepareFolders() {
    managerFolder = shared::InstallPath("PKManager");
    httpFolder = shared::InstallPath("PKHttpServer");
    serviceFolder = shared::InstallPath("PKService");
    tempFolder = managerFolder + "/TempData";
    if (!platform::FileExists(tempFolder) && platform::MakeFolders(tempFolder))
        platform::Diag("created the work folder " + tempFolder);

    // Units can be registered only in register files that exist: a missing
    // one is created with every record free.
    for (auto kind : {shared::RegisterKind::KVO, shared::RegisterKind::KM, shared::RegisterKind::KT,
                      shared::RegisterKind::KS}) {
        const shared::RegisterFile file(managerFolder, kind);
        if (file.CreateIfMissing()) {
            WritePlainLog("Создан файл регистрации " + std::string(file.Layout().fileName));
            platform::Diag("created the register file " + file.Path());
        }
    }
}

pid_t TForm1::StartProgram(const std::string& relativePath) {
    const std::string path = shared::InstallPath(relativePath);
    std::string error;
    const pid_t pid = platform::Spawn(path, {}, &error);
    if (pid < 0)
        platform::Diag("cannot start " + path + ": " + error);
    else
        platform::Diag("started " + path + " (pid " + std::to_string(pid) + ")");
    return pid;
}

void TForm1::StartUp() {
    started_ = true;
    addMode = false;
    snifferStarted = false;
    stopKvoStarted = false;
    enabledKvoStarted = false;

    PrepareFolders();
    platform::Diag("install root " + shared::InstallRoot());
    // A PKManager or PKHttp of this root left by an earlier run (killed
    // without its stop) would file and serve beside the new ones.
    for (const char* program : {"PKManager", "PKHttp"})
        if (EndProgramsOfThisRoot(program) > 0)
            WritePlainLog(std::string("Завершён ") + program + ", оставшийся от прежнего запуска");

    platform::RemoveFile(managerFolder + "/restart");
    platform::RemoveFile(managerFolder + "/ondata");
    managerProcess = -1;
    httpProcess = -1;

    const auto temp = SweepWorkFolder(tempFolder, [this](std::string_view line) {
        WritePlainLog(line);
        platform::Diag(line);
    });
    platform::Diag("work folder: " + std::to_string(temp.finished) + " unfinished recordings handed over, " +
                   std::to_string(temp.kept) + " finished recordings left for PKManager, " +
                   std::to_string(temp.removed) + " other files removed");
    const auto http = CleanFolder(httpFolder, {"PKHttp", "PKCti"});
    const auto own = CleanFolder(serviceFolder, {"PKService", "PKLauncher"});
    platform::Diag("removed " + std::to_string(http.removed) + " files from PKHttpServer, " +
                   std::to_string(own.removed) + " from PKService");

    firstScan = true;
    ScanDevices();
    firstScan = false;

    managerProcess = StartProgram("PKManager/PKManager");
    httpProcess = StartProgram("PKHttpServer/PKHttp");

    getDevThread_.Start("GetDevThread", [this](std::stop_token st) {
        while (clock.SleepFor(1000, st)) ScanDevices();
    });
    kvoWriteThread_.Start("KVOWriteThread", [this](std::stop_token st) { KVOWriteThread::Execute(*this, st); });
}

void TForm1::Shutdown() {
    if (shutDown_.exchange(true)) return;
    platform::Diag("stopping");
    StopThreads();
    // What the Ethernet objects hold since their last flush is written
    // before their recordings are handed over.
    {
        std::lock_guard lock(ethListMutex);
        for (auto& k : ktsUnits) k->FlushAll();
    }

    const auto temp = SweepWorkFolder(tempFolder, [this](std::string_view line) {
        WritePlainLog(line);
        platform::Diag(line);
    });
    if (temp.finished > 0)
        platform::Diag(std::to_string(temp.finished) + " unfinished recordings handed over to PKManager");

    for (auto* proc : {&managerProcess, &httpProcess}) {
        if (*proc > 0) {
            const bool ended = platform::EndProcess(*proc, kProgramStopGraceMs);
            platform::Diag("pid " + std::to_string(*proc) + (ended ? " ended" : " did not end"));
        }
        *proc = -1;
    }
    KillCtiProcesses();
    platform::Diag("stopped");
}

void TForm1::KillCtiProcesses() {
    EndProgramsOfThisRoot("PKCti");
}

int TForm1::EndProgramsOfThisRoot(const std::string& fileName) {
    const std::string root = RealPathOf(shared::InstallRoot());
    const std::string prefix = root.ends_with("/") ? root : root + "/";
    int ended = 0;
    for (const auto& p : platform::FindByFileName(fileName)) {
        if (!RealPathOf(p.executable).starts_with(prefix)) continue;
        platform::EndProcess(p.pid, kProgramStopGraceMs);
        platform::Diag("ended " + fileName + " (pid " + std::to_string(p.pid) + ")");
        ++ended;
    }
    return ended;
}

}  // namespace service
