#include "pagechannel.h"

#include "mysharedobject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>

PageResult PageResult::fromVariant(const QVariant& value) {
    PageResult r;
    if (!value.isValid() || value.isNull())
        return r;
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::QString:
        return text(value.toString());
    case QMetaType::Bool:
        return truth(value.toBool());
    default:
        r.m_kind = Kind::Other;
        return r;
    }
}

PageResult PageResult::text(const QString& value) {
    PageResult r;
    r.m_kind = Kind::Text;
    r.m_text = value;
    return r;
}

PageResult PageResult::truth(bool value) {
    PageResult r;
    r.m_kind = Kind::Truth;
    r.m_truth = value;
    return r;
}

PageChannel::PageChannel(QWebEnginePage* page, MySharedObject* bridge, QObject* parent)
    : QObject(parent), m_page(page), m_bridge(bridge) {
    // A new document starts without the placed text; hand it over again before its first call.
    auto forget = [this] { m_pushed = false; };
    connect(page, &QWebEnginePage::loadStarted, this, forget);
    connect(page, &QWebEnginePage::loadFinished, this, forget);
}

QString PageChannel::jsString(const QString& text) {
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // "[...]" around exactly one string literal.
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

void PageChannel::pushPlacedText() {
    if (!m_bridge || (m_pushed && m_pushedRevision == m_bridge->revision()))
        return;
    m_page->runJavaScript(QStringLiteral("window.__hostPlaced = %1;").arg(jsString(m_bridge->str)));
    m_pushedRevision = m_bridge->revision();
    m_pushed = true;
}

void PageChannel::call(const QString& script, PageCallback done) {
    if (!m_page) {
        if (done)
            done(PageResult());
        return;
    }
    pushPlacedText();
    emit scriptIssued(script);
    if (!done) {
        m_page->runJavaScript(script);
        return;
    }
    // The engine hands over no further results while one of its completions runs, so a box opened
    // from a completion would wait in vain for them: completions run from the event loop instead,
    // in the order their results came. The engine also calls back when the page goes away; by
    // then the receiver may be gone too.
    QPointer<PageChannel> self(this);
    m_page->runJavaScript(script, [self, done = std::move(done)](const QVariant& value) {
        if (!self)
            return;
        const PageResult result = PageResult::fromVariant(value);
        QMetaObject::invokeMethod(
            self.data(), [done, result] { done(result); }, Qt::QueuedConnection);
    });
}
