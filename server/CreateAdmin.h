// The first administrator of a fresh installation.
#pragma once

#include <string>

namespace server {

// Writes the users and settings file with one active user `name` with every
// right and `password`, when the file holds no user yet (a missing file, or
// one without users; its settings are kept). False with `error` otherwise.
bool CreateAdmin(const std::string& installRoot, const std::string& name, const std::string& password,
                 std::string* error);

}  // namespace server
