#include "startup.h"

#include "myproxystyle.h"

#include <QApplication>
#include <QByteArray>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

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
