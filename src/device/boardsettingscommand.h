#pragma once

#include "boardsettings.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

struct Workbench;

// The teacher's view of a connected board's own settings: reads them from the board, lets the
// user change them, stores them with the REPL page's safe store (temporary name, check, rename)
// and offers to restart the board so that they take effect. Everything reaches the board through
// the REPL page, which answers each request under its own tag.
class BoardSettingsCommand final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoardSettingsCommand)

public:
    // What the editor is told besides the settings it shows.
    enum class Source { Own, Defaults, Damaged };
    // Shows the settings for editing; the accepted ones, or nothing for Cancel. It refuses
    // settings the board cannot use itself (BoardSettings::problem), before anything is written.
    using Editor = std::function<std::optional<BoardSettings>(const BoardSettings& current, Source source)>;

    BoardSettingsCommand(Workbench& wb, Editor edit, QObject* parent = nullptr);

    // The toolbar command; returns once the user is done with it.
    void boardsettings();

    // The script texts of the REPL page's requests.
    static QString readScript(const QString& tag);
    static QString storeScript(const QString& tag);
    static QString restartScript();

signals:
    // The board now has this connection password stored (empty: none of its own, the build's
    // default); it takes effect when the board starts again.
    void webreplPasswordStored(const QString& password);
    // The REPL page stops whatever the board runs before it reads or writes a file.
    void stoppingProgram();

private:
    // Runs a page request and waits for its answer; nothing, with *error set, when it failed.
    std::optional<QJsonObject> request(const QString& script, const QString& tag, QString* error);
    void notice(const QString& text);

    Workbench& m_wb;
    Editor m_edit;
    int m_requests = 0;
    bool m_active = false;
};
