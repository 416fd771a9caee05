#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The texts a page sends the host through its bridge, taken apart once on arrival. The list and
// its order mirror the pages' own (PAGE_MESSAGES in pages/src/common/hostbridge.js), so a message
// added on one side without the other shows in a test.
// RunEnded: a program started by the run command has ended by itself and the board's prompt is back
// (the REPL page watches for it).
// Connected: the link is open and the board asks for the password; LoggedIn: it took it. The
// reasons (TimedOut to Unreachable) come just before Disconnected of a link the user did not close.
enum class PageMessage {
    Connected,
    Disconnected,
    Stored,
    StoreFailed,
    RunCode,
    CodeChanged,
    RunEnded,
    LoggedIn,
    TimedOut,
    Denied,
    BoardBusy,
    LinkLost,
    Unreachable,
};

namespace PageMessages {

// The text of every page message, in the order of the enum.
QStringList texts();
QString text(PageMessage message);
// The message a text is, compared whole and exactly; nothing for any other text.
std::optional<PageMessage> parse(const QString& text);

} // namespace PageMessages
