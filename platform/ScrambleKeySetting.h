// The scrambler key of the users and settings file as the installation sets
// it: the registry value shared::kScrambleKeyValue under
// shared::kScrambleKeyRegistryKey (hexadecimal pairs), or the built-in
// default. Every program that reads or writes the file calls this one
// function, so they always agree on the key.
#pragma once

#include "platform/Registry.h"
#include "shared/ScrambleText.h"

namespace platform {

// A value that is not hexadecimal pairs is reported on standard error and
// the default is used.
shared::ScrambleKey LoadScrambleKey(const Registry& registry);

}  // namespace platform
