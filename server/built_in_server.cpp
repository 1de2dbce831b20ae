/*
 * Supplies the update server fixed at build time: the macro's host, port 4006 and a 20,000 ms
 * receive time-out. For --version it gives one line naming that server, or saying the build names
 * none when the host lies under .invalid.
 */
#include "server/server_connection.h"

#include <string>

#ifndef ZOLT_SERVER_HOST
#error "ZOLT_SERVER_HOST names the built-in update server; the build defines it"
#endif

namespace zolt {

ServerEndpoint BuiltInServer() {
    return ServerEndpoint{ZOLT_SERVER_HOST, 4006, 20'000};
}

bool DemonstrationBuild() {
    return IsReservedInvalidName(ZOLT_SERVER_HOST);
}

std::string BuildServerText() {
    if (DemonstrationBuild()) {
        return "demonstration build: names no update server (use --simulate, or --server "
               "HOST[:PORT])";
    }
    const ServerEndpoint server = BuiltInServer();
    return "update server: " + server.host + " (port " + std::to_string(server.port) + ")";
}

}  // namespace zolt
