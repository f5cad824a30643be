#include "server/TForm1.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/ScrambleKeySetting.h"
#include "platform/TextLog.h"
#include "platform/acm/Formats.h"
#include "server/DataThread.h"
#include "server/LiveListening.h"
#include "server/Requests.h"
#include "server/ThreadScan.h"
#include "shared/Text.h"

namespace server {

namespace {
constexpr std::uint32_t kFailureWindowMs = 60000;
}  // namespace

TForm1::TForm1(std::string root, platform::Clock& c)
    : clock(c), installRoot(std::move(root)), managerFolder(installRoot + "PKManager") {
    state_.store(std::make_shared<const StateSnapshot>());
    system_ = std::make_unique<SystemSettings>(installRoot);
    ctiThread_ = std::make_unique<CtiThread>(*this, installRoot + "PKHttpServer");
    ipNumberTh_ = std::make_unique<IpNumberTh>(*this, *ctiThread_);
    system_->ctiWatch = [this](bool run) { run ? ctiThread_->Start() : ctiThread_->Stop(); };
    live_ = std::make_unique<LiveListening>(*this);
    threadScan_ = std::make_unique<ThreadScan>(*this, live_.get());
    dataThread_ = std::make_unique<DataThread>(*this);
    RegisterBuiltInHandlers();
}

TForm1::~TForm1() { Shutdown(); }

bool TForm1::FormCreate(std::string* error) {
    if (started_) return true;
    started_ = true;
    const platform::Registry registry(installRoot + "registry.ini");
    serverSettings_ = ServerSettings::Load(registry);
    scrambleKey = platform::LoadScrambleKey(registry);

    // The console registry survives a restart only with the marker.
    const std::string marker = managerFolder + "/restart";
    if (platform::FileExists(marker)) {
        if (const auto bytes = platform::ReadFile(managerFolder + "/" + shared::kConsoleListFileName)) {
            std::lock_guard lock(consolesLock);
            consoles_ = shared::DecodeConsoleList(*bytes);
        }
        platform::RemoveFile(marker);
    }
    LoadDataFile();
    languages = LoadLanguages(managerFolder + "/" + kLanguageDbName);

    PushSenderSettings push;
    push.port = serverSettings_.pushPort;
    push.connectTimeoutMs = serverSettings_.pushConnectTimeoutMs;
    push.sendTimeoutMs = serverSettings_.pushSendTimeoutMs;
    push.ackTimeoutMs = serverSettings_.pushAckTimeoutMs;
    pushSenders_.Configure(push);
    threadScan_->Start();
    dataThread_->Start();
    ipNumberTh_->Start();
    // The watches are set up before the first request is served.
    threadScan_->WaitWatching(2000);
    dataThread_->WaitWatching(2000);

    std::string why;
    if (!listener_.Listen(serverSettings_.bindAddress, serverSettings_.consolePort, 128, &why)) {
        platform::Diag("cannot open the console port: " + why);
        if (error) *error = why;
        return false;
    }
    server_.Start("Server", [this](std::stop_token st) { AcceptLoop(st); });
    if (State()->settings.numberSource == kCtiNumberSource) system_->StartCti();
    return true;
}

void TForm1::Shutdown() {
    if (stopped_) return;
    stopped_ = true;
    threadScan_->Stop();
    dataThread_->Stop();
    ipNumberTh_->Stop();
    listener_.Shutdown();
    server_.Stop();
    {
        std::lock_guard lock(connectionsLock);
        accepting_ = false;
        for (auto* s : open_) s->Shutdown();  // wakes reads and writes; never blocks
    }
    connections_.StopAll();
    listener_.Close();
    system_->StopCti();
    pushSenders_.Stop();
}

void TForm1::AcceptLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto stream = listener_.Accept(-1);
        if (!stream) continue;
        connections_.Reap();
        {
            std::lock_guard lock(connectionsLock);
            if (!accepting_) break;
            if (serving_ >= serverSettings_.maxConnections) continue;  // closed unserved
            ++serving_;
        }
        auto shared = std::make_shared<platform::net::TcpStream>(std::move(*stream));
        connections_.Spawn("ServerExecute", [this, shared](std::stop_token st) { Serve(std::move(*shared), st); });
    }
}

void TForm1::Serve(platform::net::TcpStream stream, std::stop_token stop) {
    stream.SetReadTimeout(serverSettings_.requestReadTimeoutMs);
    stream.SetWriteTimeout(serverSettings_.requestReadTimeoutMs);
    bool run = false;
    {
        std::lock_guard lock(connectionsLock);
        if (accepting_) {
            open_.insert(&stream);
            run = true;
        }
    }
    if (run) ServerExecute(stream, stop);
    std::lock_guard lock(connectionsLock);
    open_.erase(&stream);
    --serving_;
}

void TForm1::ServerExecute(platform::net::TcpStream& stream, std::stop_token stop) {
    const std::string peer = stream.PeerAddress();
    const auto letterField = stream.ReadField(shared::console::kLetterWidth);
    if (letterField && !letterField->empty()) {
        const char letter = (*letterField)[0];
        const auto* row = shared::console::FindRequest(letter);
        const auto& handler = handlers_[static_cast<unsigned char>(letter)];
        if (row && handler && Admitted(row->admission, peer)) {
            RequestContext context{*this, stream, peer, stop};
            handler(context);
        }
    }
    stream.Shutdown();
    stream.Close();
}

void TForm1::RegisterHandler(char letter, RequestHandler handler) {
    handlers_[static_cast<unsigned char>(letter)] = std::move(handler);
}

void TForm1::RegisterBuiltInHandlers() { RegisterRequestHandlers(*this); }

// ---- users and settings ----

void TForm1::LoadDataFile() {
    auto next = std::make_shared<StateSnapshot>();
    if (const auto bytes = platform::ReadFile(managerFolder + "/" + shared::kUserSettingsFileName)) {
        shared::UserSettingsError why;
        const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                                 bytes->size());
        if (auto decoded = shared::DecodeUserSettings(data, scrambleKey, &why))
            next->settings = std::move(*decoded);
        else
            platform::Diag("the users and settings file is damaged at byte " + std::to_string(why.offset) + " (" +
                           why.what + "); no user can log in until it is saved again");
    }
    if (const auto ini = platform::ReadFile(managerFolder + "/" + shared::kSqlServerIniName))
        if (auto sql = shared::ParseSqlServerIni(*ini)) next->sql = std::move(*sql);
    std::lock_guard lock(stateLock);
    state_.store(std::move(next));
}

bool TForm1::SaveDataFile(shared::UserSettings settings) {
    return UpdateDataFile([&](shared::UserSettings& s) {
        s = std::move(settings);
        return true;
    });
}

bool TForm1::UpdateDataFile(const std::function<bool(shared::UserSettings&)>& change) {
    std::lock_guard lock(dataLock);
    auto next = std::make_shared<StateSnapshot>(*State());
    if (!change(next->settings)) return false;
    const auto bytes = shared::EncodeUserSettings(next->settings, scrambleKey);
    if (!platform::WriteFileAtomic(managerFolder + "/" + shared::kUserSettingsFileName,
                                   std::string(bytes.begin(), bytes.end()), shared::kUserSettingsFileMode))
        return false;
    std::lock_guard publish(stateLock);
    state_.store(std::move(next));
    return true;
}

void TForm1::PublishSqlSettings(shared::SqlServerSettings sql) {
    std::lock_guard lock(dataLock);
    auto next = std::make_shared<StateSnapshot>(*State());
    next->sql = std::move(sql);
    std::lock_guard publish(stateLock);
    state_.store(std::move(next));
}

// ---- console registry ----

std::vector<shared::ConsoleEntry> TForm1::Consoles() const {
    std::lock_guard lock(consolesLock);
    return consoles_;
}

void TForm1::RegisterConsole(const std::string& host, const std::string& user) {
    {
        std::lock_guard lock(consolesLock);
        auto it = std::find_if(consoles_.begin(), consoles_.end(), [&](const auto& e) { return e.host == host; });
        if (it == consoles_.end())
            consoles_.push_back({host, user});
        else
            it->user = user;
        ++consolesVersion_;
    }
    pushSenders_.LoggedIn(host);
    WriteConsoleList();
}

void TForm1::UnregisterConsole(const std::string& host) {
    {
        std::lock_guard lock(consolesLock);
        auto it = std::find_if(consoles_.begin(), consoles_.end(), [&](const auto& e) { return e.host == host; });
        if (it != consoles_.end()) consoles_.erase(it);
        ++consolesVersion_;
    }
    pushSenders_.Forget(host);
    WriteConsoleList();
}

void TForm1::WriteConsoleList() {
    std::lock_guard fileLock(ondataLock);
    std::vector<shared::ConsoleEntry> entries;
    std::uint64_t version = 0;
    {
        // consolesLock nests inside ondataLock only for this copy: no I/O under it.
        std::lock_guard lock(consolesLock);
        entries = consoles_;
        version = consolesVersion_;
    }
    if (version <= ondataVersion_) return;  // a later change was written already
    ondataVersion_ = version;
    const std::string path = managerFolder + "/" + shared::kConsoleListFileName;
    if (entries.empty())
        platform::RemoveFile(path);
    else if (!platform::WriteFileAtomic(path, shared::EncodeConsoleList(entries), shared::kConsoleListFileMode))
        platform::Diag("cannot write " + path);
}

// ---- line state ----

std::vector<ActiveLine> TForm1::ActiveLines() const {
    std::lock_guard lock(stateLock);
    return activeLines_;
}
void TForm1::SetActiveLines(std::vector<ActiveLine> lines) {
    std::lock_guard lock(stateLock);
    activeLines_ = std::move(lines);
}
void TForm1::UpdateCtiLines(const std::function<void(std::vector<CtiLine>&)>& change) {
    std::lock_guard lock(ctiLock);
    change(ctiLines_);
}
std::vector<CtiLine> TForm1::CtiLines() const {
    std::lock_guard lock(ctiLock);
    return ctiLines_;
}
void TForm1::SetCtiLines(std::vector<CtiLine> lines) {
    std::lock_guard lock(ctiLock);
    ctiLines_ = std::move(lines);
}

int LinePortOfChannel(const std::string& device, int channel) {
    if (device.size() < 9 || device[8] != 'T') return channel;
    const int unitPort = channel / 10, unitChannel = channel % 10;
    if (unitPort < 1 || unitPort > 4 || unitChannel < 1 || unitChannel > 2) return channel;
    return 2 * unitPort + unitChannel - 2;
}

std::vector<Httpline> TForm1::LineCalls() const {
    std::lock_guard lock(lineCallsLock);
    return lineCalls_;
}

void TForm1::RegisterLineCalls(const std::vector<Httpline>& lines) {
    std::lock_guard lock(lineCallsLock);
    for (const auto& l : lines)
        if (std::none_of(lineCalls_.begin(), lineCalls_.end(),
                         [&](const Httpline& e) { return e.device == l.device && e.port == l.port; }))
            lineCalls_.push_back({l.device, l.lineName, {}, {}, l.port, false});
}

void TForm1::SetLineCallOfParty(const std::string& party, const std::string& number, const std::string& other,
                                bool incoming) {
    std::lock_guard lock(lineCallsLock);
    for (auto& e : lineCalls_)
        if ("CO" + e.lineName == party) {
            e.number = shared::TrimCopy(number);
            e.party = shared::TrimCopy(other);
            e.incoming = incoming;
            return;
        }
}

void TForm1::ClearLineCall(const std::string& device, int port) {
    std::lock_guard lock(lineCallsLock);
    for (auto& e : lineCalls_)
        if (shared::Trim(e.device) == shared::Trim(device) && e.port == port) {
            e.number.clear();
            e.party.clear();
            return;
        }
}

bool TForm1::AddActiveLine(const ActiveLine& line) {
    std::lock_guard lock(stateLock);
    for (const auto& a : activeLines_)
        if (a.device == line.device && a.channel == line.channel) return false;
    activeLines_.push_back(line);
    return true;
}

bool TForm1::RemoveActiveLine(const ActiveLine& line) {
    std::lock_guard lock(stateLock);
    const auto it = std::find_if(activeLines_.begin(), activeLines_.end(), [&](const ActiveLine& a) {
        return a.device == line.device && a.channel == line.channel;
    });
    if (it == activeLines_.end()) return false;
    activeLines_.erase(it);
    return true;
}

bool TForm1::RemoveRingingLineLocked(const std::string& device, int channel) {
    const auto it = std::find_if(ringingLines_.begin(), ringingLines_.end(), [&](const RingingLine& r) {
        return r.device == device && r.channel == channel;
    });
    if (it == ringingLines_.end()) return false;
    ringingLines_.erase(it);
    return true;
}

// ---- pushes ----

void TForm1::PushToConsoles(std::string message) {
    pushSenders_.Pass([this] { return Consoles(); }, MakePush(std::move(message)));
}

void TForm1::PushToConsoles(const PushSenders::Builder& build) {
    pushSenders_.Pass([this] { return Consoles(); }, build);
}

// ---- admission ----

std::optional<shared::UserData> TForm1::PeerUser(const std::string& peer, const StateSnapshot& state) const {
    std::string name;
    {
        std::lock_guard lock(consolesLock);
        auto it = std::find_if(consoles_.begin(), consoles_.end(), [&](const auto& e) { return e.host == peer; });
        if (it == consoles_.end()) return std::nullopt;
        name = it->user;
    }
    for (const auto& u : state.settings.users)
        if (u.name == name) return u;
    return std::nullopt;
}

bool TForm1::Admitted(shared::console::Admission admission, const std::string& peer) const {
    using shared::console::Admission;
    if (admission == Admission::AnyPeer) return true;
    const auto state = State();
    const auto user = PeerUser(peer, *state);
    if (!user || !user->active) return false;
    const bool admin = user->name == state->settings.users.front().name;
    switch (admission) {
        case Admission::LoggedIn: return true;
        case Admission::Listen: return admin || user->mayListen;
        case Admission::Delete: return admin || user->mayDelete;
        case Admission::Setup: return admin || user->maySetup;
        case Admission::Administrator: return admin;
        case Admission::AnyPeer: return true;
    }
    return false;
}

int TForm1::RecentFailedLogins(const std::string& peer) {
    std::lock_guard lock(failedLock);
    auto& times = failedLogins_[peer];
    const std::uint32_t now = clock.TickMs();
    while (!times.empty() && platform::TickDiff(now, times.front()) > kFailureWindowMs) times.pop_front();
    const int n = static_cast<int>(times.size());
    if (times.empty()) failedLogins_.erase(peer);
    return n;
}

void TForm1::NoteFailedLogin(const std::string& peer) {
    std::lock_guard lock(failedLock);
    if (failedLogins_.size() > 4096) failedLogins_.clear();  // bounded memory under a flood of addresses
    auto& times = failedLogins_[peer];
    times.push_back(clock.TickMs());
    while (times.size() > 64) times.pop_front();
}

// ---- codecs ----

void TForm1::CollectCodecs() {
    using platform::acm::CodecList;
    auto convert = [](CodecList list) {
        std::vector<shared::console::CodecEntry> out;
        const auto table = platform::acm::CollectCodecTable(list);
        for (const auto& choice : platform::acm::ConsoleCodecList(table)) {
            shared::console::CodecEntry e;
            e.format = choice.format.Base();
            e.name = choice.Name();
            out.push_back(std::move(e));
        }
        return out;
    };
    monoCodecs_ = convert(CodecList::kMono);
    stereoCodecs_ = convert(CodecList::kStereo);
}

const std::vector<shared::console::CodecEntry>& TForm1::MonoCodecs() {
    std::call_once(codecsOnce_, [this] { CollectCodecs(); });
    return monoCodecs_;
}
const std::vector<shared::console::CodecEntry>& TForm1::StereoCodecs() {
    std::call_once(codecsOnce_, [this] { CollectCodecs(); });
    return stereoCodecs_;
}

}  // namespace server
