#include "platform/ServiceControl.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace platform {

namespace {

constexpr int kSystemctlWaitMs = 15000;

// Runs `program args`, its output going nowhere; the exit code, or -1 when it
// could not be started or did not end in time (then it is killed).
int RunQuietly(const std::string& program, const std::vector<std::string>& args, std::string* error) {
    const pid_t pid = Spawn(program, args, error);
    if (pid < 0) return -1;
    for (int waited = 0;; waited += 20) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (waited >= kSystemctlWaitMs) {
            EndProcess(pid, 0);
            if (error) *error = program + " did not end in time";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class Systemd final : public ServiceControl {
  public:
    explicit Systemd(std::string systemctl) : systemctl_(std::move(systemctl)) {}

    std::optional<StartType> Query(const std::string& service) override {
        // is-enabled: exit 0 for "enabled", non-zero for "disabled" and others.
        const int code = RunQuietly(systemctl_, {"--quiet", "is-enabled", service + ".service"}, nullptr);
        if (code < 0) return std::nullopt;
        return code == 0 ? StartType::Automatic : StartType::OnDemand;
    }
    bool SetStartType(const std::string& service, StartType type, std::string* error) override {
        const char* verb = type == StartType::Automatic ? "enable" : "disable";
        const int code = RunQuietly(systemctl_, {"--quiet", verb, service + ".service"}, error);
        if (code == 0) return true;
        if (error && error->empty()) *error = "systemctl " + std::string(verb) + " ended with " + std::to_string(code);
        return false;
    }

  private:
    std::string systemctl_;
};

class File final : public ServiceControl {
  public:
    explicit File(std::string path) : path_(std::move(path)) {}

    std::optional<StartType> Query(const std::string& service) override {
        const auto text = ReadFile(path_);
        if (!text) return StartType::OnDemand;
        for (const auto& [name, value] : Lines(*text))
            if (name == service) return value == "automatic" ? StartType::Automatic : StartType::OnDemand;
        return StartType::OnDemand;
    }
    bool SetStartType(const std::string& service, StartType type, std::string* error) override {
        auto lines = Lines(ReadFile(path_).value_or(""));
        const std::string value = type == StartType::Automatic ? "automatic" : "demand";
        bool found = false;
        for (auto& line : lines)
            if (line.first == service) line.second = value, found = true;
        if (!found) lines.emplace_back(service, value);
        std::string out;
        for (const auto& [name, v] : lines) out += name + "=" + v + "\n";
        if (WriteFileAtomic(path_, out)) return true;
        if (error) *error = "cannot write " + path_;
        return false;
    }

  private:
    static std::vector<std::pair<std::string, std::string>> Lines(const std::string& text) {
        std::vector<std::pair<std::string, std::string>> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
        return out;
    }
    std::string path_;
};

}  // namespace

std::unique_ptr<ServiceControl> SystemdServiceControl() {
    for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"})
        if (::access(p, X_OK) == 0) return std::make_unique<Systemd>(p);
    return nullptr;
}

std::unique_ptr<ServiceControl> FileServiceControl(std::string path) { return std::make_unique<File>(std::move(path)); }

std::unique_ptr<ServiceControl> OpenServiceControl(const Registry& registry, const char* key) {
    if (const auto file = registry.ReadText(key, kServiceControlFileValue); file && !file->empty())
        return FileServiceControl(*file);
    if (::access("/run/systemd/system", F_OK) == 0) return SystemdServiceControl();
    return nullptr;
}

}  // namespace platform
