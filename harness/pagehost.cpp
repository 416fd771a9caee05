#include "pagehost.h"

#include "eventwait.h"
#include "guardedpage.h"
#include "pageurls.h"
#include "startup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

QStringList consoleProblems;
QtMessageHandler previousHandler = nullptr;

void watchConsole(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The engine itself reports every failed or broken WebSocket link; the tests cause those on
    // purpose, and the page reports them in its own words.
    const bool engineLinkReport = message.startsWith(QLatin1String("WebSocket connection to "));
    if (type != QtDebugMsg && type != QtInfoMsg && context.category && qstrcmp(context.category, "js") == 0 &&
        !engineLinkReport)
        consoleProblems << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

QStringList PageHost::takeConsoleProblems() {
    QStringList taken;
    taken.swap(consoleProblems);
    return taken;
}

PageHost::PageHost(const QUrl& pageUrl) : url(pageUrl) {
    static const bool watching = [] {
        previousHandler = qInstallMessageHandler(watchConsole);
        // The channel's notes on the bridge's properties, said for each page load, would bury
        // everything else; dropped as the program drops them.
        quietenBridgeWarnings();
        return true;
    }();
    Q_UNUSED(watching)
    view.setPage(new GuardedPage({url}, &view));
    channel.registerObject(QStringLiteral("bridge"), &bridge);
    view.page()->setWebChannel(&channel);
    pages = new PageChannel(view.page(), &bridge, &view);
    QObject::connect(&bridge, &MySharedObject::sendmsg, &view,
                     [this](const QVariant& message) { messages << message.toString(); });
    view.resize(1000, 640);
}

PageHost::~PageHost() {
    // The page goes before the channel and the bridge it holds on to.
    delete view.page();
}

QUrl PageHost::blockPage() {
    return PageUrls::blockPage();
}
QUrl PageHost::editorPage() {
    return PageUrls::editorPage();
}
QUrl PageHost::replPage() {
    return PageUrls::replPage();
}

bool PageHost::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return waitForCondition(condition, timeoutMs);
}

bool PageHost::load(const QString& readyScript) {
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    view.load(url);
    if (!waitFor([&] { return !finished.isEmpty(); }, 60000) || !finished.first().first().toBool())
        return false;
    return waitFor([&] { return eval(readyScript).isTrue(); }, 30000);
}

bool PageHost::loadKnownPage() {
    if (url == blockPage())
        return load(QStringLiteral("typeof Code === 'object' && typeof Code.importxml === 'function'"));
    if (url == editorPage())
        return load(QStringLiteral("typeof editorimportcode === 'function'"));
    return load(QStringLiteral("typeof qbutton === 'function' && typeof window.__replState === 'object'"));
}

PageResult PageHost::eval(const QString& script, int timeoutMs) {
    // Shared, so a result that comes after the wait has given up lands nowhere harmful.
    auto result = std::make_shared<std::optional<PageResult>>();
    pages->call(script, [result](const PageResult& r) { *result = r; });
    if (!waitFor([&] { return result->has_value(); }, timeoutMs)) {
        qWarning("no result for %s", qPrintable(script.left(200)));
        return PageResult();
    }
    return **result;
}

QString PageHost::text(const QString& script) {
    const PageResult r = eval(script);
    if (!r.hasText())
        qWarning("%s gave no text", qPrintable(script.left(200)));
    return r.textOrEmpty();
}

PageResult PageHost::placeAndCall(const QString& placed, const QString& script) {
    bridge.setstr(placed);
    return eval(script);
}

void PageHost::shot(const QString& name) {
    const QString dir = qEnvironmentVariable("PAGES_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // Only for the picture: the page draws what it already holds on its next frames.
    eval(QStringLiteral("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))), 0"));
    QTest::qWait(300);
    view.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QString terminalText(PageHost& repl) {
    return repl.text(QStringLiteral("window.__terminalText()"));
}

bool terminalShows(PageHost& repl, const QString& text, int timeoutMs) {
    return PageHost::waitFor([&] { return terminalText(repl).contains(text); }, timeoutMs);
}

QVariantMap replState(PageHost& repl) {
    const PageResult r = repl.eval(QStringLiteral("JSON.stringify(window.__replState)"));
    return QJsonDocument::fromJson(r.textOrEmpty().toUtf8()).object().toVariantMap();
}
