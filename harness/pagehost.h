#pragma once

#include "mysharedobject.h"
#include "pagechannel.h"

#include <QStringList>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineView>

#include <functional>

// One of the program's pages in a view of its own, wired as the main window wires its views: a
// guarded page, the bridge published as "bridge" on a web channel, and the page channel that runs
// every script. Page messages are collected in arrival order.
class PageHost final {
public:
    explicit PageHost(const QUrl& url);
    ~PageHost();
    Q_DISABLE_COPY_MOVE(PageHost)

    // The run folder's pages.
    static QUrl blockPage();
    static QUrl editorPage();
    static QUrl replPage();

    // Shows the view, loads the page and waits until `readyScript` is true in it.
    bool load(const QString& readyScript);
    // Loads and waits for the page's own host functions.
    bool loadKnownPage();

    // Runs a script and waits for its result (nothing when none came in time).
    PageResult eval(const QString& script, int timeoutMs = 30000);
    // The text result of a getter; the empty text (and a warning) when it gave none.
    QString text(const QString& script);
    // Places a text on the bridge and makes the call that reads it, as the host does.
    PageResult placeAndCall(const QString& placed, const QString& script);
    // Every call issued so far has run and every message it sent has arrived.
    void sync() { eval(QStringLiteral("0")); }

    // With PAGES_SHOTS naming a folder, saves a picture of the view there (for looking at the pages
    // under a real display); does nothing otherwise.
    void shot(const QString& name);

    // Runs the event loop until the condition holds; false when it did not in time.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000);

    // Warnings and errors that any page wrote to its console since the last call. A page fault
    // that the host never sees (an exception in a handler, a failed request) shows up here.
    static QStringList takeConsoleProblems();

    QUrl url;
    QWebEngineView view;
    MySharedObject bridge;
    QWebChannel channel;
    PageChannel* pages = nullptr;
    QStringList messages;
};

// A text the REPL page shows in its terminal, and its state, as the tests read them.
QString terminalText(PageHost& repl);
// Waits until the terminal shows the text (it draws what arrives on its next frame).
bool terminalShows(PageHost& repl, const QString& text, int timeoutMs = 30000);
QVariantMap replState(PageHost& repl);
