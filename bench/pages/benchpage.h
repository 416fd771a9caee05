#pragma once

#include "benchutil.h"

#include "mysharedobject.h"
#include "pagechannel.h"

#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineView>

#include <functional>

// Runs the event loop until the condition holds; false when it did not within the time.
using BenchUtil::waitUntil;

// One of the program's pages in a view wired as the main window wires it: a guarded page, the
// bridge on a web channel as "bridge", the page channel that runs the scripts.
class BenchPage final {
public:
    BenchPage(const QString& runDir, const QString& relativePath);
    ~BenchPage();
    Q_DISABLE_COPY_MOVE(BenchPage)

    // Loads and waits until `readyScript` is true in the page.
    bool load(const QString& readyScript);
    PageResult eval(const QString& script, int timeoutMs = 120000);

    QUrl url;
    QWebEngineView view;
    MySharedObject bridge;
    QWebChannel channel;
    PageChannel* pages = nullptr;
    QStringList messages;
};

// The virtual board as a child process, on free loopback ports with a folder of its own.
class BenchBoard final {
public:
    explicit BenchBoard(const QStringList& options);
    ~BenchBoard();
    Q_DISABLE_COPY_MOVE(BenchBoard)

    bool start(QString* error);
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(m_port); }
    QString folder() const { return m_folder; }

private:
    QStringList m_options;
    QString m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};
