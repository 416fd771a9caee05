#pragma once

#include "boardpasswords.h"
#include "pagechannel.h"
#include "pagemessage.h"

#include <QObject>
#include <QQueue>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

struct Workbench;

// The main window's side of the device link: connect and disconnect, Download, Run and Stop, the
// reactions to page messages and the disconnect on closing. It owns no socket: everything reaches
// the board as script calls into the REPL page, which holds the link.
class BoardControl final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoardControl)

public:
    // save: the Save command; openDialog: shows the connection dialog.
    BoardControl(Workbench& wb, std::function<void()> save, std::function<void()> openDialog,
                 QObject* parent = nullptr);

    void connetwifi();
    void connectwifi_emil(int flag, const QString& address);
    void downloadcode();
    void getjscode();
    void sendcode2(const PageResult& result);
    void runcode();
    void runcoder(const PageResult& result);
    void get_jsmsg(const QVariant& message);
    // Run by the window once the user has agreed to close it.
    void closeHook();
    // No program counts as started by Run any more: a stop sequence went out, the link went down,
    // or the REPL page stops the program itself (the upgrade's stores do).
    void markNotRunning();
    // A Download waits for the REPL page's report of its store.
    bool storeOutstanding() const { return m_storeOutstanding; }
    // Whether the upgrade waits for a store report of its own. The REPL page reports its stores in
    // the order they were asked for, so the next report is the upgrade's while it waits for one,
    // also after it has ended (a file it had handed over is still stored whole).
    void setUpgradeAwaitsReport(std::function<bool()> awaits) { m_upgradeAwaitsReport = std::move(awaits); }

    // Asks the user for the password of a board that refused the login (name empty when unknown;
    // again: the password typed last was refused too); nothing for Cancel. Without one, a refused
    // login is only reported.
    using PasswordAsker =
        std::function<std::optional<QString>(const QString& name, const QString& address, bool again)>;
    void setPasswordAsker(PasswordAsker ask) { m_askPassword = std::move(ask); }
    // The name of the board at an address, as far as the program knows it; empty otherwise.
    void setBoardNameOf(std::function<QString(const QString& address)> nameOf) {
        m_nameOf = std::move(nameOf);
    }
    // The connection password typed or set for a board during this run, if any.
    std::optional<QString> knownPassword(const QString& address, const QString& name) const {
        return m_passwords.find(address, name);
    }
    // The board connected now was given this connection password (empty: the build's again).
    void boardPasswordStored(const QString& password);

    // The script texts the board control issues.
    static QString linkToggleScript(const QString& url);
    // Opens the link to url in place of any link still trying.
    static QString connectScript(const QString& url);
    // What the one box says when a link closed, by the reason the page gave (none: the user's own
    // disconnect).
    static QString closedText(std::optional<PageMessage> reason);
    // Logs in with the build's password, or with the one given.
    static QString passwordScript();
    static QString passwordScript(const QString& password);
    static QString interruptScript();
    static QString endResetScript();
    static QString runScript();
    // Asks the Python editor whether it marks a syntax error in its text.
    static QString syntaxCheckScript();
    // "ws://" + address + ":8266/", with an IPv6 address in brackets so it stays a valid address.
    static QString linkAddress(const QString& address);

    // The stop sequence is the interrupt call, then the end-reset command; these pauses (in ms,
    // 0 for none) follow each, blocking the GUI thread.
    struct StopPauses {
        int afterInterrupt = 0;
        int afterEndReset = 0;
    };

signals:
    // The REPL page reported the link to the board up or down.
    void linkChanged(bool up);
    // A link to this address is being opened (the window shows it until linkChanged).
    void linkConnecting(const QString& address);
    // A program started by Run counts as running on the board, or no longer (sent at every stop).
    void runningChanged(bool running);
    // A download waits for the REPL page to report its store, or has its outcome.
    void downloadBusyChanged(bool busy);
    // A store reported by the REPL page while an upgrade is in progress.
    void upgradeTransferReported(bool ok);

private:
    // A page message waiting for the event loop. A link that went down while a box was open has
    // shown it at once (applied), and its box text was decided then.
    struct Pending {
        PageMessage message;
        bool applied = false;
        QString box;
        // The link took a Download with it (decided on arrival, before the store's own report).
        bool storeLost = false;
        // Why the link closed, once the window has taken it as down.
        std::optional<PageMessage> reason;
    };
    void react(const Pending& pending);
    bool showsBox(PageMessage message) const;
    // What the link's going down does to the window at once, boxes or not; returns its box text.
    QString linkWentDown(bool storeLost, std::optional<PageMessage>* reason);
    bool storeReportQueued() const;
    void drainInbox();
    void afterDelivery(std::function<void()> step);
    void issueLinkToggle();
    void openLink();
    // The board refused the login: asks for its password and tries again with it.
    void askPassword();
    void askToClose();
    void stopProgram(const StopPauses& pauses);
    void downloadChecked(bool marked);
    void startDownload();
    void setStoreOutstanding(bool outstanding);
    bool reportIsUpgrades() const;

    Workbench& m_wb;
    std::function<void()> m_save;
    std::function<void()> m_openDialog;
    std::function<bool()> m_upgradeAwaitsReport;
    bool m_storeOutstanding = false;
    // A disconnect was sent and the page has not yet reported the link closed: the page toggles,
    // so a second one could open a new link.
    bool m_closeAsked = false;
    // The password went to the link being opened.
    bool m_passwordSent = false;
    // Why the page is about to report its link closed.
    std::optional<PageMessage> m_closeReason;
    // The page's report of the store a failed link cut off: its box was the link's.
    bool m_storeReportShown = false;
    // The board of the link being opened or open, and its password.
    QString m_address;
    QString m_boardName;
    BoardPasswords m_passwords;
    std::function<QString(const QString&)> m_nameOf;
    PasswordAsker m_askPassword;
    // The password the user typed for this attempt, remembered once the board takes it.
    std::optional<QString> m_typed;
    // The password sent was one remembered from earlier in this run.
    bool m_sentRemembered = false;
    // Counts the connections asked for, so that an answer meant for one is not used for another.
    int m_attempt = 0;
    // Page messages waiting for the event loop, oldest first.
    QQueue<Pending> m_inbox;
    bool m_drainPosted = false;
};
