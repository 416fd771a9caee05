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
    std::vector<char*> args = programArguments(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    QApplication app(count, args.data());
    installChineseTranslations(app);
    setUpApplicationStyle(app);
    micropythongui w;
    // Normal at its designed size, or maximized where the screen is too small: the window decides.
    w.show();
    return app.exec();
}
