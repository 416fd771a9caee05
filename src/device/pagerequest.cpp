/*
 * Runs one tagged request on the REPL page inside a local event loop and takes its answer from the
 * shared object's replied signal.
 */
#include "pagerequest.h"

#include "mysharedobject.h"
#include "pagechannel.h"
#include "workbench.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QWebEnginePage>
#include <QWebEngineView>

std::optional<QJsonObject> runPageRequest(Workbench& wb, const QString& script, const QString& tag,
                                          QString* error) {
    QEventLoop loop;
    std::optional<QJsonObject> answer;
    *error = QStringLiteral("编程助手的设备页面没有回答");
    QObject::connect(wb.myObj, &MySharedObject::replied, &loop,
                     [&](const QString& replyTag, const QString& text) {
                         // Replies to other requests pass by; only this tag ends the wait.
                         if (replyTag != tag)
                             return;
                         QJsonParseError parseError{};
                         const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
                         const QJsonObject o = doc.object();
                         // A reply that is not a JSON object gets this reason; an answer without
                         // ok and without an error field leaves *error empty.
                         if (parseError.error != QJsonParseError::NoError || !doc.isObject())
                             *error = QStringLiteral("设备页面的回答无法识别");
                         else if (o.value(QStringLiteral("ok")).toBool())
                             answer = o;
                         else
                             *error = o.value(QStringLiteral("error")).toString();
                         loop.quit();
                     });
    if (QWebEnginePage* page = wb.browser2 ? wb.browser2->page() : nullptr) {
        QObject::connect(page, &QWebEnginePage::loadStarted, &loop, &QEventLoop::quit);
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, &loop, &QEventLoop::quit);
    }
    // Every connection above is tied to the loop, so each goes away with it on return.
    wb.lower->call(script);
    loop.exec();
    return answer;
}
