#include "server/CreateAdmin.h"

#include "platform/Files.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/ScrambleKeySetting.h"
#include "platform/acm/WaveFormat.h"
#include "shared/Text.h"
#include "shared/UserSettingsFile.h"

namespace server {

bool CreateAdmin(const std::string& root, const std::string& name, const std::string& password, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (shared::TrimCopy(name).empty() || shared::TrimCopy(name) != name)
        return fail("the name must not be empty or begin or end with blanks");
    if (password.empty()) return fail("the password must not be empty");
    const std::string folder = root + "PKManager";
    platform::MakeFolders(folder);
    const auto key = platform::LoadScrambleKey(platform::Registry(root + "registry.ini"));
    const std::string path = folder + "/" + shared::kUserSettingsFileName;
    shared::UserSettings settings;
    settings.monoFormat = {shared::WavFormat::Pcm8Mono(), {}};
    settings.stereoFormat = {shared::WavFormat::ALawStereo(), {}};
    settings.archiveRoot = folder;
    settings.databaseFolder = folder;
    if (const auto bytes = platform::ReadFile(path)) {
        const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
        auto decoded = shared::DecodeUserSettings(data, key);
        if (!decoded) return fail(path + " exists but cannot be read; it is left alone");
        if (!decoded->users.empty()) return fail(path + " holds users already; nothing was changed");
        settings = std::move(*decoded);
    }
    settings.users.push_back({name, password, "", "", true, true, true, true});
    const auto out = shared::EncodeUserSettings(settings, key);
    if (!platform::WriteFileAtomic(path, std::string(out.begin(), out.end()), shared::kUserSettingsFileMode))
        return fail("cannot write " + path);
    return true;
}

}  // namespace server
