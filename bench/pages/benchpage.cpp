/*
 * Hosts one of the program's pages in a web view and drives it synchronously, and runs the virtual
 * board as a node child process. The BenchPage constructor wires a guarded page, the bridge on the
 * web channel and a PageChannel, and collects the bridge's messages. load() shows and loads the
 * view, then polls a ready script through eval(), which keeps the event loop running until the
 * page channel's callback fills its result or the time runs out. BenchBoard keeps a temporary
 * folder, starts node on port 0 and reads the port from its READY line.
 */
#include "benchpage.h"

#include "guardedpage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>

#ifndef REPO_ROOT
#error "REPO_ROOT must name the source tree"
#endif

BenchPage::BenchPage(const QString& runDir, const QString& relativePath)
    : url(QUrl::fromLocalFile(QDir(runDir).absoluteFilePath(relativePath))) {
    view.setPage(new GuardedPage({url}, &view));
    channel.registerObject(QStringLiteral("bridge"), &bridge);
    view.page()->setWebChannel(&channel);
    pages = new PageChannel(view.page(), &bridge, &view);
    QObject::connect(&bridge, &MySharedObject::sendmsg, &view,
                     [this](const QVariant& message) { messages << message.toString(); });
    view.resize(1000, 640);
}

BenchPage::~BenchPage() {
    // Members are destroyed only after this body, so the page goes while the view, channel and
    // bridge still exist.
    delete view.page();
}

bool BenchPage::load(const QString& readyScript) {
    view.show();
    bool finished = false, ok = false;
    const auto connection = QObject::connect(&view, &QWebEngineView::loadFinished, &view, [&](bool success) {
        finished = true;
        ok = success;
    });
    view.load(url);
    // If loadFinished never arrives within the default 60 s, ok stays false and load fails.
    waitUntil([&] { return finished; });
    // Disconnected so that a later load cannot write into this call's locals after it has
    // returned.
    QObject::disconnect(connection);
    if (!ok)
        return false;
    return waitUntil([&] { return eval(readyScript).isTrue(); });
}

PageResult BenchPage::eval(const QString& script, int timeoutMs) {
    // Held by a shared pointer so that a callback arriving after the timeout still writes into
    // live storage; on timeout an empty PageResult is returned.
    auto result = std::make_shared<std::optional<PageResult>>();
    pages->call(script, [result](const PageResult& r) { *result = r; });
    waitUntil([&] { return result->has_value(); }, timeoutMs);
    return result->value_or(PageResult());
}

BenchBoard::BenchBoard(const QStringList& options) : m_options(options) {
    QTemporaryDir dir;
    // The folder must outlive the QTemporaryDir object; the destructor removes it.
    dir.setAutoRemove(false);
    m_folder = dir.path();
}

BenchBoard::~BenchBoard() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // Terminate first; kill only if the process is still running after 5 s.
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    QDir(m_folder).removeRecursively();
}

bool BenchBoard::start(QString* error) {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("node"),
                    QStringList{QStringLiteral(REPO_ROOT "/virtualboard/src/main.mjs"),
                                QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--udp-port"),
                                QStringLiteral("0"), QStringLiteral("--fs"), m_folder} +
                        m_options);
    static const QRegularExpression ready(QStringLiteral("READY ws=[^ ]*:(\\d+) "));
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        // Output is accumulated, as the READY line can arrive split over several reads.
        out += m_process.readAllStandardOutput();
        const auto m = ready.match(QString::fromUtf8(out));
        if (m.hasMatch()) {
            m_port = quint16(m.captured(1).toUInt());
            return true;
        }
    }
    *error = QString::fromUtf8(m_process.readAllStandardError());
    return false;
}
