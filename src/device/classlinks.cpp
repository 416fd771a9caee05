/*
 * Connects the hidden class page to the host. Requests become script calls on the page, and
 * answers come back through the bridge object on a web channel under the request's tag. m_waiting
 * maps each outstanding tag to its callback; a reply takes the callback out, so each one runs at
 * most once, and a reply with an unknown or already answered tag is ignored. When the page's
 * render process ends, or when closeAll runs, every waiting callback is answered as failed.
 */
#include "classlinks.h"

#include "guardedpage.h"
#include "pagechannel.h"
#include "pageurls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QWebChannel>

namespace {
QUrl classPage() {
    return PageUrls::fromDataFolders(QStringLiteral("class/class.html"));
}
} // namespace

void ClassBridge::reply(const QString& tag, const QString& text) {
    emit replied(tag, text);
}

void ClassBridge::progress(const QString& address, int percent) {
    emit progressed(address, percent);
}

void ClassBridge::ready() {
    emit becameReady();
}

ClassLinks::ClassLinks(QObject* parent) : QObject(parent) {
    m_page = new GuardedPage({classPage()}, this);
    // The bridge has no parent; the destructor deletes it after the channel that registered it.
    m_bridge = new ClassBridge();
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("bridge"), m_bridge);
    m_page->setWebChannel(m_channel);
    connect(m_bridge, &ClassBridge::replied, this, [this](const QString& tag, const QString& text) {
        // Taking the callback out makes a repeated reply to the same tag a no-op.
        const Done done = m_waiting.take(tag);
        if (!done)
            return;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        // A text that is not a JSON object still reaches its callback, as a failure, so the
        // request is not left without an answer.
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            done(QJsonObject{{"ok", false}, {"error", QStringLiteral("页面的回答无法识别")}});
        else
            done(doc.object());
    });
    connect(m_bridge, &ClassBridge::progressed, this, &ClassLinks::progressed);
    connect(m_bridge, &ClassBridge::becameReady, this, [this] {
        m_ready = true;
        emit ready();
    });
    // A page that reloads or dies takes its links and requests with it.
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] {
        m_ready = false;
        failAll(QStringLiteral("页面意外结束"));
    });
}

ClassLinks::~ClassLinks() {
    // Outstanding callbacks are dropped without being called before the channel and bridge go.
    m_waiting.clear();
    delete m_channel;
    m_channel = nullptr;
    delete m_bridge;
}

void ClassLinks::load() {
    // Stays false until the reloaded page's bridge reports ready.
    m_ready = false;
    m_page->load(classPage());
}

void ClassLinks::request(const QString& function, const QStringList& args, Done done) {
    // Tags run c1, c2 and on. Arguments are inserted as given, so callers pass them already as
    // script literals (jsString, or a JSON array for read).
    const QString tag = QStringLiteral("c%1").arg(++m_next);
    QString script = function + QLatin1Char('(') + PageChannel::jsString(tag);
    for (const QString& a : args)
        script += QLatin1Char(',') + a;
    script += QLatin1Char(')');
    // Registered before the script is started, so the answer finds its callback.
    m_waiting.insert(tag, std::move(done));
    m_page->runJavaScript(script);
}

void ClassLinks::open(const QString& address, const QString& password, Done done) {
    request(QStringLiteral("classopen"), {PageChannel::jsString(address), PageChannel::jsString(password)},
            std::move(done));
}

void ClassLinks::store(const QString& address, const QString& name, const QString& text, Done done) {
    request(QStringLiteral("classstore"),
            {PageChannel::jsString(address), PageChannel::jsString(name), PageChannel::jsString(text)},
            std::move(done));
}

void ClassLinks::read(const QString& address, const QStringList& names, Done done) {
    // The file names go to the page as one compact JSON array literal.
    const QJsonArray list = QJsonArray::fromStringList(names);
    request(QStringLiteral("classread"),
            {PageChannel::jsString(address),
             QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))},
            std::move(done));
}

void ClassLinks::stop(const QString& address, Done done) {
    request(QStringLiteral("classstop"), {PageChannel::jsString(address)}, std::move(done));
}

void ClassLinks::line(const QString& address, const QString& text, Done done) {
    request(QStringLiteral("classline"), {PageChannel::jsString(address), PageChannel::jsString(text)},
            std::move(done));
}

void ClassLinks::close(const QString& address, Done done) {
    request(QStringLiteral("classclose"), {PageChannel::jsString(address)}, std::move(done));
}

void ClassLinks::closeAll() {
    // The page closes its links, and failAll answers what the host still waits for.
    m_page->runJavaScript(QStringLiteral("classcloseall()"));
    failAll(QStringLiteral("已停止"));
}

void ClassLinks::failAll(const QString& why) {
    // m_waiting is emptied before any callback runs, so a request a callback issues (such as
    // ClassAction's close after a failure) lands in the fresh map and is not failed in this pass.
    const QHash<QString, Done> waiting = std::exchange(m_waiting, {});
    for (const Done& done : waiting)
        done(QJsonObject{{"ok", false}, {"error", why}});
}
