#include "micropythongui.h"
#include "startup.h"

#include <QApplication>

namespace {
// The icon set is registered as the program loads, before the application object exists.
const bool iconsRegistered = (registerIconResources(), true);
} // namespace

int main(int argc, char* argv[]) {
    Q_UNUSED(iconsRegistered)
    quietenBridgeWarnings();
    QApplication app(argc, argv);
    setUpApplicationStyle(app);
    micropythongui w;
    w.showNormal();
    return app.exec();
}
