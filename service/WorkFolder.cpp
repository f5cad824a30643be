#include "service/WorkFolder.h"

#include "platform/Files.h"
#include "platform/TextLog.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"

namespace service {
namespace {

bool IsRecordingName(const std::string& name) { return name.size() > 41 && name.ends_with(".wav"); }

}  // namespace

SweepResult SweepWorkFolder(const std::string& tempFolder, const LogFn& log) {
    SweepResult r;
    const std::string dir = tempFolder.ends_with("/") ? tempFolder : tempFolder + "/";
    for (const auto& e : platform::ListFolder(dir)) {
        if (e.name.size() <= 4 || !e.regular) continue;
        const std::string path = dir + e.name;
        if (IsRecordingName(e.name) && e.name[0] == '3') {
            std::string why;
            if (!shared::RepairWavSizes(path, &why)) {
                platform::Diag("unfinished recording " + e.name + ": header not repaired (" + why + ")");
                log("Заголовок незаконченной записи " + e.name + " не исправлен");
            }
            const std::string finished = dir + shared::WithState(e.name, '0');
            if (platform::RenameNoReplace(path, finished)) {
                ++r.finished;
                log("Незаконченная запись передана на подшивку: " + shared::WithState(e.name, '0'));
            } else {
                ++r.failed;
                log("Незаконченная запись оставлена: не переименовывается " + e.name);
            }
            continue;
        }
        if (IsRecordingName(e.name) && (e.name[0] == '0' || e.name[0] == '1')) {
            ++r.kept;
            continue;
        }
        if (platform::RemoveFile(path))
            ++r.removed;
        else
            ++r.failed;
    }
    return r;
}

SweepResult CleanFolder(const std::string& folder, const std::set<std::string>& keep) {
    SweepResult r;
    const std::string dir = folder.ends_with("/") ? folder : folder + "/";
    for (const auto& e : platform::ListFolder(dir)) {
        if (e.name.size() <= 4 || !e.regular) continue;
        if (keep.count(e.name)) {
            ++r.kept;
            continue;
        }
        if (platform::RemoveFile(dir + e.name))
            ++r.removed;
        else
            ++r.failed;
    }
    return r;
}

}  // namespace service
