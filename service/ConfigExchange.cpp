#include "service/ConfigExchange.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/TextLog.h"
#include "service/TForm1.h"
#include "service/UsbReader.h"
#include "shared/ConfigAnswer.h"
#include "shared/DeviceCommand.h"
#include "shared/LevelOffsetFile.h"

namespace service {
namespace {

std::string AsText(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// A search for an answer of `answerBytes` bytes; a write prefers the answer
// that carries its command's MAC.
auto AnswerFinder(std::size_t answerBytes) {
    return [answerBytes](std::span<const std::uint8_t> bytes,
                         const std::vector<std::uint8_t>* command) -> std::optional<std::vector<std::uint8_t>> {
        std::optional<shared::MacAddress> mac;
        if (command)
            if (auto c = shared::DeviceCommand::Parse(*command)) mac = c->Mac();
        const auto at = shared::FindConfigAnswer(bytes, answerBytes, mac ? &*mac : nullptr);
        if (!at) return std::nullopt;
        return std::vector<std::uint8_t>(bytes.begin() + *at, bytes.begin() + *at + answerBytes);
    };
}

std::vector<std::uint8_t> BlockOfCommand(const std::vector<std::uint8_t>& command) {
    std::vector<std::uint8_t> file(shared::DeviceBlock::kSize, 0);
    if (command.size() > shared::DeviceCommand::kBlock)
        std::copy_n(command.begin() + shared::DeviceCommand::kBlock,
                    std::min(command.size() - shared::DeviceCommand::kBlock, file.size()), file.begin());
    return file;
}

}  // namespace

bool ConfigRequests::Offer(Kind kind, std::vector<std::uint8_t> command) {
    {
        std::lock_guard lock(m_);
        if (closed_) return false;
        if (kind == Kind::Write) {
            command_ = std::move(command);
            writeRequest_ = true;
        } else {
            readRequest_ = true;
        }
    }
    wake_.Wake();
    return true;
}

ConfigRequests::Taken ConfigRequests::Take() {
    std::lock_guard lock(m_);
    Taken t;
    t.write = writeRequest_.exchange(false);
    t.read = readRequest_.exchange(false);
    if (t.write) t.command = command_;
    wake_.Clear();
    return t;
}

void ConfigRequests::Close() {
    std::lock_guard lock(m_);
    closed_ = true;
    writeRequest_ = false;
    readRequest_ = false;
}

ConfigFamily DeviceBlockFamily(std::size_t readSize, std::size_t answerBytes) {
    ConfigFamily f;
    f.query.assign(shared::kConfigQuery.begin(), shared::kConfigQuery.end());
    f.readSize = readSize;
    f.form = shared::SettingsForm::DeviceBlock;
    f.findAnswer = AnswerFinder(answerBytes);
    f.fileOfAnswer = [](std::span<const std::uint8_t> answer) { return shared::DeviceBlockFileOfAnswer(answer); };
    f.commandToSend = [](std::vector<std::uint8_t>& command) -> std::optional<std::vector<std::uint8_t>> {
        return command;
    };
    f.fileOfCommand = BlockOfCommand;
    return f;
}

ConfigFamily Km4Family(std::string managerFolder, std::function<void(std::string_view)> log) {
    ConfigFamily f = DeviceBlockFamily(40000, shared::kFullAnswerBytes);
    const std::string path = managerFolder + "/" + std::string(shared::kLevelOffsetFileName);
    f.commandToSend = [path](std::vector<std::uint8_t>& command) -> std::optional<std::vector<std::uint8_t>> {
        const auto text = platform::ReadFile(path);
        const auto levels = text ? shared::ParseLevelOffsets(*text) : std::nullopt;
        if (!levels || command.size() < shared::DeviceCommand::kSize) return std::nullopt;
        command[shared::DeviceCommand::kOptionByte] = 0xFF;
        std::copy(levels->begin(), levels->end(), command.begin() + shared::DeviceCommand::kLevelOffsets);
        return command;
    };
    f.afterReadBack = [path, log](std::span<const std::uint8_t> answer) {
        constexpr std::size_t kLevels = 6 + shared::DeviceBlock::kLevelOffsets;  // answer bytes 28..31
        if (answer.size() < kLevels + 4) return;
        shared::LevelOffsets levels;
        std::copy_n(answer.begin() + kLevels, 4, levels.begin());
        if (!platform::WriteFileAtomic(path, shared::FormatLevelOffsets(levels)))
            log("Ошибка записи файла " + path);
    };
    return f;
}

ConfigExchange::ConfigExchange(UsbReader& reader, ConfigFamily family)
    : reader_(reader), family_(std::move(family)) {}

bool ConfigExchange::RunIfPending(std::stop_token stop) {
    if (!reader_.requests.Pending()) return false;
    TForm1& hub = reader_.hub;
    std::lock_guard lock(hub.configExchange);
    Run(reader_.requests.Take(), stop);
    return true;
}

void ConfigExchange::Run(ConfigRequests::Taken request, std::stop_token stop) {
    if (!request.read && !request.write) return;
    auto& usb = reader_.Usb();
    std::uint32_t written = 0;
    // With both pending, the read-back wins and no command is sent.
    if (!request.read) {
        if (auto bytes = family_.commandToSend(request.command)) {
            usb.Write(reader_.handle, bytes->data(), static_cast<std::uint32_t>(bytes->size()), written);
            platform::Diag(reader_.serial + ": settings command sent");
        }
        if (!reader_.hub.clock.SleepFor(family_.commandPauseMs, stop)) return;
    }
    usb.Write(reader_.handle, family_.query.data(), static_cast<std::uint32_t>(family_.query.size()), written);
    const auto answer = ReadAnswer(request.read ? nullptr : &request.command);
    if (stop.stop_requested()) return;

    std::vector<std::uint8_t> file;
    if (!answer && (request.read || family_.fileOfEchoedAnswer)) {
        // No complete answer: nothing changes, or (KVO) the file goes.
        if (family_.deleteWithoutAnswer) DeleteSettingsFile();
        return;
    }
    if (request.read) {
        file = family_.fileOfAnswer(*answer);
    } else if (family_.fileOfEchoedAnswer) {
        auto echoed = family_.fileOfEchoedAnswer(*answer, request.command);
        if (!echoed) {
            platform::Diag(reader_.serial + ": the unit's answer differs from the settings sent; its file is kept");
            return;
        }
        file = std::move(*echoed);
    } else {
        file = family_.fileOfCommand(request.command);
    }
    if (!WriteSettingsFile(file)) return;
    if (const auto settings = shared::ParseDeviceSettings(family_.form, file)) {
        transferMode = settings->transferMode;
        deviceIp = settings->deviceIp;
    }
    if (request.read && family_.afterReadBack) family_.afterReadBack(*answer);
    if (transferMode == 2) {
        reader_.hub.StartSniffer();
        if (family_.registerByMac)
            reader_.hub.RegisterMacDevice(reader_.serial);
        else
            reader_.hub.RegisterIpDevice(reader_.serial, deviceIp);
    }
}

std::optional<std::vector<std::uint8_t>> ConfigExchange::ReadAnswer(const std::vector<std::uint8_t>* command) {
    platform::Clock& clock = reader_.hub.clock;
    auto& usb = reader_.Usb();
    const std::uint32_t start = clock.TickMs();
    // The answer is read in short steps, so that an answer that comes alone
    // (a unit in Ethernet mode sends nothing else over USB) is taken at once
    // instead of after the whole time-out.
    usb.SetTimeouts(reader_.handle, family_.readStepMs, 0);
    std::vector<std::uint8_t> seen, chunk, all;
    std::optional<std::vector<std::uint8_t>> answer;
    std::uint32_t waited = 0;  // the steps' time-outs that passed
    constexpr int kMostReads = 32;
    for (int reads = 0; reads < kMostReads && !answer; ++reads) {
        if (reader_.Read(chunk, static_cast<std::uint32_t>(family_.readSize)) != platform::UsbStatus::Ok)
            break;  // the loss shows in the reader's next read
        seen.insert(seen.end(), chunk.begin(), chunk.end());
        if (family_.streamBytes) all.insert(all.end(), chunk.begin(), chunk.end());
        answer = family_.findAnswer(seen, command);
        if (answer) break;
        if (chunk.size() < family_.readSize) waited += family_.readStepMs;
        if (waited >= family_.answerTimeoutMs ||
            platform::TickDiff(clock.TickMs(), start) >= family_.answerTimeoutMs)
            break;
        // Only the bytes an answer begun at the end may still need are kept.
        if (seen.size() > family_.answerSpan)
            seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(family_.answerSpan));
    }
    usb.SetTimeouts(reader_.handle, reader_.info.readTimeoutMs, 0);
    if (family_.streamBytes) {
        // The stream around the answer, without the marker and the answer.
        auto cut = all.end(), resume = all.end();
        if (answer) {
            std::vector<std::uint8_t> marked(shared::kAnswerMarker.begin(), shared::kAnswerMarker.end());
            marked.insert(marked.end(), answer->begin(), answer->end());
            cut = std::search(all.begin(), all.end(), marked.begin(), marked.end());
            resume = cut == all.end() ? cut : cut + static_cast<std::ptrdiff_t>(marked.size());
        }
        if (cut != all.begin()) family_.streamBytes(std::span(all.data(), static_cast<std::size_t>(cut - all.begin())));
        if (resume != all.end())
            family_.streamBytes(std::span(&*resume, static_cast<std::size_t>(all.end() - resume)));
    }
    return answer;
}

bool ConfigExchange::WriteSettingsFile(const std::vector<std::uint8_t>& bytes) {
    const std::string path = shared::DeviceSettingsPath(reader_.hub.managerFolder, reader_.serial);
    if (platform::WriteFileAtomic(path, AsText(bytes))) return true;
    // The old file stays; the unit's mode and address are not changed.
    reader_.WriteLog("Ошибка записи файла настроек " + path);
    platform::Diag(reader_.serial + ": cannot write the settings file " + path);
    return false;
}

void ConfigExchange::DeleteSettingsFile() {
    const std::string path = shared::DeviceSettingsPath(reader_.hub.managerFolder, reader_.serial);
    if (platform::FileExists(path) && platform::RemoveFile(path))
        platform::Diag(reader_.serial + ": no answer to the query; the settings file " + path + " is deleted");
}

}  // namespace service
