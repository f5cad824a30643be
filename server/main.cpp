// PKHttp: the console server. Started and ended by PKService.
//   PKHttp                     serve the consoles and the browsers (web port)
//                              until SIGTERM or SIGINT
//   PKHttp --create-admin NAME a first administrator NAME on a fresh
//                              installation, the password read from standard
//                              input; refused when any user exists.
#include <iostream>
#include <string>

#include "platform/Files.h"
#include "platform/NamedMutex.h"
#include "platform/ServiceHost.h"
#include "platform/TextLog.h"
#include "server/CreateAdmin.h"
#include "server/TForm1.h"
#include "server/web/WebServer.h"

int main(int argc, char** argv) {
    platform::SetDiagName("PKHttp");
    if (argc == 3 && std::string(argv[1]) == "--create-admin") {
        std::string password;
        std::getline(std::cin, password);
        if (!password.empty() && password.back() == '\r') password.pop_back();
        std::string error;
        if (!server::CreateAdmin(shared::InstallRoot(), argv[2], password, &error)) {
            std::cerr << "PKHttp: " << error << "\n";
            return 1;
        }
        return 0;
    }
    if (argc != 1) {
        std::cerr << "usage: PKHttp [--create-admin NAME]\n";
        return 2;
    }
    platform::ServiceHost::BlockStopSignals();
    server::TForm1 hub;
    // One PKHttp per installation: the lock is held for the program's life,
    // and the kernel releases it when the program ends in any way.
    const std::string locks = hub.managerFolder + "/locks";
    platform::MakeFolders(locks);
    platform::NamedMutex instance("PKHttp.instance", locks, hub.clock);
    if (!instance.TryLockFor(0)) {
        platform::Diag("another PKHttp of this installation holds " + instance.Path() + "; this one exits");
        return 1;
    }
    // A server that cannot open its console port has nothing to serve: it
    // ends at once (the reason is on standard error).
    if (!hub.FormCreate()) return 1;
    // The browser side: a port it cannot open leaves the consoles served
    // (the reason is on standard error).
    server::web::WebServer web(
        hub, server::web::WebSettings::Load(platform::Registry(hub.installRoot + "registry.ini"), hub.Settings()));
    web.Start();
    return platform::ServiceHost::Run([] {}, [&] {
        web.Stop();
        hub.Shutdown();
    });
}
