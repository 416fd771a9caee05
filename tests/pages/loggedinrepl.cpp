/*
 * Helpers that bring a test's REPL page to the prompt or start a board server, each returning
 * false after a warning instead of failing the test itself. logIn drives the page in order: its
 * connect call, a wait for the page's link report, the password, then a wait until the page
 * reports being at the prompt.
 */
#include "loggedinrepl.h"

namespace {
// The page's report of a link.
const QString kConnected = QStringLiteral("设备连接成功");
} // namespace

bool openAndSendPassword(PageHost& repl, const QString& url, const QString& password) {
    // Counting reports before the call keeps one left from an earlier link from passing for this
    // one.
    const int before = int(repl.messages.count(kConnected));
    repl.eval(QStringLiteral("qbutton('%1')").arg(url));
    if (!PageHost::waitFor([&] { return repl.messages.count(kConnected) > before; }))
        return false;
    // The password is inserted without quotes, as a bare argument to the page's function.
    repl.eval(QStringLiteral("pawsscode(%1)").arg(password));
    return true;
}

bool loggedIn(PageHost& repl) {
    return PageHost::waitFor([&] { return replState(repl).value(QStringLiteral("atPrompt")).toBool(); });
}

bool logIn(PageHost& repl, const QString& url) {
    if (!openAndSendPassword(repl, url)) {
        qWarning("the REPL page did not report a link to %s", qPrintable(url));
        return false;
    }
    if (!loggedIn(repl)) {
        qWarning("the REPL page did not reach the prompt of %s", qPrintable(url));
        return false;
    }
    return true;
}

bool startServer(FreshBoard& board, const QStringList& options) {
    if (!board.start(options)) {
        qWarning("virtual board: %s", qPrintable(board.error()));
        return false;
    }
    return true;
}

bool startServer(FakeWebRepl& server) {
    if (!server.listen()) {
        qWarning("the scripted WebREPL server did not listen");
        return false;
    }
    return true;
}
