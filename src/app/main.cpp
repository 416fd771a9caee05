#include "micropythongui.h"
#include "startup.h"

#include <QApplication>

#include <vector>

namespace {
// The icon set is registered as the program loads, before the application object exists.
const bool iconsRegistered = (registerIconResources(), true);
} // namespace

int main(int argc, char* argv[]) {
    Q_UNUSED(iconsRegistered)
    quietenBridgeWarnings();
    // The REPL page times its transfers with page timers; the web engine would slow them to once a
    // second while the window is minimised or covered.
    std::vector<char*> args(argv, argv + argc);
    char noTimerThrottling[] = "--disable-background-timer-throttling";
    char noRendererBackgrounding[] = "--disable-renderer-backgrounding";
    args.push_back(noTimerThrottling);
    args.push_back(noRendererBackgrounding);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    QApplication app(count, args.data());
    installChineseTranslations(app);
    setUpApplicationStyle(app);
    micropythongui w;
    // Normal at its designed size, or maximized where the screen is too small: the window decides.
    w.show();
    return app.exec();
}
