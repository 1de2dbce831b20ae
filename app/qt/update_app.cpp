#include "app/qt/update_app.h"

#include <QPixmap>
#include <QPushButton>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zolt {

CZOLTUpdateApp::CZOLTUpdateApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("ZOLT Update"));
    setApplicationVersion(QString::fromUtf16(VersionText));
    setWindowIcon(ApplicationIcon());
}

int ShowUpdateWindow(Procedure update, Procedure deviceInfo, const WindowOptions& options) {
    CZOLTUpdateDlg dialog(std::move(update), std::move(deviceInfo));
    dialog.SetSupport(options.support);
    int result = 0;
    // Logging out or shutting down: a running update stops safely before the session goes.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &dialog,
                     [&dialog](QSessionManager&) { dialog.StopForSessionEnd(); });

    const auto takeScreenshot = [&dialog, &result, &options] {
        const QString path = QString::fromUtf8(options.screenshotPath);
        if (!dialog.grab().save(path, "PNG")) {
            std::fprintf(stderr, "zolt-update: cannot write the screenshot %s\n",
                         options.screenshotPath.c_str());
            result = 1;
        }
        dialog.reject();
    };

    QPushButton* press = nullptr;
    if (options.autoPress == "update") {
        press = dialog.UpdateButton();
    } else if (options.autoPress == "device-info") {
        press = dialog.DeviceInfoButton();
    }
    if (!options.screenshotPath.empty()) {
        if (press != nullptr) {
            dialog.SetProcedureFinishedHandler(takeScreenshot);
        } else {
            QTimer::singleShot(0, &dialog, takeScreenshot);
        }
    }
    if (press != nullptr) {
        QTimer::singleShot(0, press, [press] { press->click(); });
    }

    dialog.exec();
    return result;
}

namespace {

constexpr char NoDisplayText[] =
    "zolt-update: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set, or "
    "the display cannot be reached): use zolt-update-cli, the console program, or start the "
    "window in a desktop session\n";

// Until the application stands, a fatal message of the toolkit (it found no display) ends the
// program with a clear word and a status of its own instead of an abort.
bool constructing = false;
void OnToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg && constructing) {
        std::fputs(NoDisplayText, stderr);
        std::fflush(nullptr);
        std::_Exit(ExitNoDisplay);
    }
}

bool HasPlatformOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0) {
            return true;
        }
    }
    return false;
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

int RunUpdateWindow(int& argc, char** argv, Procedure update, Procedure deviceInfo,
                    const WindowOptions& options) {
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM") &&
        !HasPlatformOption(argc, argv)) {
        std::fputs(NoDisplayText, stderr);
        std::fflush(nullptr);
        std::_Exit(ExitNoDisplay);
    }
    constructing = true;
    const QtMessageHandler previous = qInstallMessageHandler(OnToolkitMessage);
    CZOLTUpdateApp app(argc, argv);
    qInstallMessageHandler(previous);
    constructing = false;
    const int result = ShowUpdateWindow(std::move(update), std::move(deviceInfo), options);
    // The dialog is gone. A worker may still be running: the process ends here without waiting
    // for it, and without tearing down the application under it. The log has closed its file
    // after every line, so nothing is lost.
    std::fflush(nullptr);
    std::_Exit(result);
}

}  // namespace zolt
