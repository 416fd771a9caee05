#pragma once

#include "fakewebrepl.h"
#include "freshboard.h"
#include "pagehost.h"

#include <QString>
#include <QStringList>

#include <utility>

// Opens the link as the host does (the page's toggle) and types the password once the page reports
// the link; false when it did not.
bool openAndSendPassword(PageHost& repl, const QString& url,
                         const QString& password = QStringLiteral("5807"));
// The page is logged in and the board's prompt takes lines.
bool loggedIn(PageHost& repl);
// Opens the link and logs in; false, with a warning naming the step, when a step did not come about.
bool logIn(PageHost& repl, const QString& url);

// Brings a test's WebREPL server up: the virtual board with these options, or the scripted server.
// False, with a warning, when it did not come up.
bool startServer(FreshBoard& board, const QStringList& options = {});
bool startServer(FakeWebRepl& server);

// How most REPL page tests begin: a WebREPL server of the test's own (the virtual board, or the
// scripted server for faults at the level of frames and bytes, set up before start()) and the REPL
// page loaded and logged in to it.
template <typename Server> struct LoggedInRepl {
    Server board;
    PageHost repl{PageHost::replPage()};

    // The arguments go to startServer.
    template <typename... Args> bool start(Args&&... args) {
        if (!startServer(board, std::forward<Args>(args)...))
            return false;
        if (!repl.loadKnownPage()) {
            qWarning("the REPL page did not load");
            return false;
        }
        return logIn(repl, board.url());
    }
};
