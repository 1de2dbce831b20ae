// zolt-update: the update window.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/qt/update_app.h"
#include "frontend/runtime.h"
#include "frontend/window_command.h"
#include "log/log.h"
#include "server/server_connection.h"

namespace {

// The toolkit's own options, each with its value, left to the toolkit.
constexpr const char* ToolkitOptions[] = {
    "-platform", "-platformpluginpath", "-platformtheme", "-style",      "-stylesheet",
    "-display",  "-qwindowgeometry",    "-qwindowtitle",  "-qwindowicon"};

// Removes each toolkit option and the value after it, keeping the program name and all else; for
// example {"zolt-update", "-style", "fusion", "--help"} gives {"zolt-update", "--help"}. The
// toolkit still gets the full argc and argv through RunUpdateWindow.
std::vector<std::string> OwnArguments(int argc, char** argv) {
    std::vector<std::string> own;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        bool toolkit = false;
        for (const char* name : ToolkitOptions) {
            toolkit = toolkit || arg == name;
        }
        // The i > 0 test keeps argv[0] even if it matches an option name. A toolkit option given
        // last makes ++i reach argc, so the loop ends without reading past the array.
        if (i > 0 && toolkit) {
            ++i;  // and its value
            continue;
        }
        own.push_back(arg);
    }
    return own;
}

void PrintHelp() {
    std::printf(
        "Usage: zolt-update [OPTIONS]\n"
        "\n"
        "Identifies the connected interface and updates its firmware, in one small window.\n"
        "\n"
        "Options:\n"
        "%s"
        "%s"
        "%s"
        "\n"
        "Exit status: 0 when the window was closed, 64 bad usage.\n"
        "\n"
        "Log: every transfer and server step goes to %s\n",
        zolt::RuntimeOptionsHelp, zolt::WindowOptionsHelp, zolt::CommonOptionsHelp,
        zolt::ToUtf8(zolt::ProcessLog().FilePath()).c_str());
}

void UsageError(const std::string& message) {
    std::fprintf(stderr, "%s\n", zolt::UsageErrorText("zolt-update", message).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // Only the filtered arguments are parsed as the program's own options. The window callback
    // captures argc and argv by reference for the toolkit.
    return zolt::RunWindowProgram(
        OwnArguments(argc, argv),
        zolt::WindowProgram{
            UsageError, PrintHelp,
            [] {
                std::printf("zolt-update %s\n%s\n", zolt::ToUtf8(zolt::VersionText).c_str(),
                            zolt::BuildServerText().c_str());
            },
            [&](const zolt::WindowProcedures& procedures, const zolt::WindowCommand& command) {
                // RunUpdateWindow ends the process with std::_Exit, so its value never comes back
                // through main.
                return zolt::RunUpdateWindow(
                    argc, argv, procedures.update, procedures.info,
                    zolt::WindowOptions{command.autoPress, command.screenshot});
            }});
}
