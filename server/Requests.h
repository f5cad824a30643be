// The console requests this server answers, registered in the hub's
// dispatch table; and the pieces of the login reply.
#pragma once

#include <string>

#include "shared/ConsoleProtocol.h"
#include "shared/UserSettingsFile.h"

namespace server {

class TForm1;
struct StateSnapshot;
struct RequestContext;

void RegisterRequestHandlers(TForm1& hub);

// The reply to a Login by `user` (one of `state`'s users): every section
// built from the state, the register files and the device files. Passwords
// of users go only to the administrator, the SQL Server password only to
// the administrator and users who may change settings.
shared::console::LoginReply BuildLoginReply(TForm1& hub, const StateSnapshot& state, const shared::UserData& user);

// The requests, each reading its fields from the context's stream.
void Login(RequestContext& c);
void Logout(RequestContext& c);
void ServerProbe(RequestContext& c);
void SetLineMessage(RequestContext& c);
void DeleteLineMessage(RequestContext& c);
void SaveLineMessages(RequestContext& c);

}  // namespace server
