#include "platform/ScrambleKeySetting.h"

#include "platform/TextLog.h"

namespace platform {

shared::ScrambleKey LoadScrambleKey(const Registry& registry) {
    const auto text = registry.ReadText(shared::kScrambleKeyRegistryKey, shared::kScrambleKeyValue);
    if (!text) return shared::DefaultScrambleKey();
    if (auto key = shared::ParseScrambleKey(*text)) return std::move(*key);
    Diag("the scrambler key in " + registry.Path() + " is not hexadecimal pairs; the default is used");
    return shared::DefaultScrambleKey();
}

}  // namespace platform
