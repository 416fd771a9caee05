#include "startup.h"

#include "myproxystyle.h"

#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QString>
#include <QTemporaryFile>
#include <QTranslator>

#include <cstdio>

void registerIconResources() {
    Q_INIT_RESOURCE(xx);
}

bool installChineseTranslations(QApplication& app) {
    // Once only: a second translator for the same texts would only be looked through first.
    static QTranslator* translator = nullptr;
    if (translator)
        return true;
    auto* loaded = new QTranslator(&app);
    if (!loaded->load(QStringLiteral("qtbase_zh_CN"),
                      QLibraryInfo::location(QLibraryInfo::TranslationsPath)) ||
        !app.installTranslator(loaded)) {
        delete loaded;
        return false;
    }
    translator = loaded;
    return true;
}

bool runsAsSystemAdministrator() {
    // A file the process makes belongs to the user it runs as; on Windows the owner's id is never 0.
    QTemporaryFile probe;
    return probe.open() && QFileInfo(probe.fileName()).ownerId() == 0;
}

std::vector<char*> programArguments(int argc, char* argv[]) {
    // The REPL page times its transfers with page timers; the web engine would slow them to once a
    // second while the window is minimised or covered.
    static char noTimerThrottling[] = "--disable-background-timer-throttling";
    static char noRendererBackgrounding[] = "--disable-renderer-backgrounding";
    std::vector<char*> args(argv, argv + argc);
    args.push_back(noTimerThrottling);
    args.push_back(noRendererBackgrounding);
    // The web engine refuses to start as root with its sandbox on, and the program would end at
    // once; the run command turns the sandbox off there too, and so does the program, for itself
    // (by its variable: the engine ignores the command line's switches while its flags variable is
    // set). Everyone else keeps the sandbox.
    if (runsAsSystemAdministrator()) {
        std::fputs(
            "以 root 身份运行：网页引擎的沙箱已关闭。/ Running as root: the web engine's sandbox is off.\n",
            stderr);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    args.push_back(nullptr);
    return args;
}

void setUpApplicationStyle(QApplication& app) {
    app.setStyle(new MyProxyStyle);
}

namespace {
QtMessageHandler previousHandler = nullptr;

void filterBridgeWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg &&
        message.contains(QLatin1String("of object 'MySharedObject' has no notify signal")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

void quietenBridgeWarnings() {
    // Once only: installed again, the filter would hand every other message on to itself.
    static const bool installed = (previousHandler = qInstallMessageHandler(filterBridgeWarnings), true);
    Q_UNUSED(installed)
}
