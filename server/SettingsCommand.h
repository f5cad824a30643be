// The console's settings and users pages: SaveSettings ('b') and the user
// commands ChangePassword ('e'), AddUser ('f'), DeleteUser ('g') and
// EditUser ('h'). None answers the console.
#pragma once

#include <string_view>

namespace server {

struct RequestContext;

// The most users the file keeps; AddUser beyond it is refused.
inline constexpr std::size_t kMaxUsers = 1000;

void SaveSettings(RequestContext& c);
void ChangePassword(RequestContext& c);
void AddUser(RequestContext& c);
void DeleteUser(RequestContext& c);
void EditUser(RequestContext& c);

// An archive or database folder a save may set: absolute, without a ".."
// part and without control characters.
bool IsAcceptableFolder(std::string_view path);

}  // namespace server
