#include "boardcontrol.h"

#include "pagechannel.h"

#include "buildsettings.h"
#include "mainstate.h"
#include "mysharedobject.h"
#include "prompts.h"
#include "workbench.h"

#include <QMainWindow>
#include <QTimer>

namespace {

// The three commands that stop a program differ only in the pauses between the calls.
constexpr BoardControl::StopPauses kStopForDisconnect{0, 500};
constexpr BoardControl::StopPauses kStopForDownload{500, 500};
constexpr BoardControl::StopPauses kStopForRun{100, 0};

// Text for inside a single-quoted JavaScript string: whatever the text holds, it stays text.
QString singleQuotedContent(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\'':
            out += QLatin1String("\\'");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case 0x2028:
            out += QLatin1String("\\u2028");
            break;
        case 0x2029:
            out += QLatin1String("\\u2029");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

} // namespace

BoardControl::BoardControl(Workbench& wb, std::function<void()> save, std::function<void()> openDialog,
                           QObject* parent)
    : QObject(parent), m_wb(wb), m_save(std::move(save)), m_openDialog(std::move(openDialog)) {}

QString BoardControl::linkToggleScript(const QString& url) {
    return QStringLiteral("qbutton('") + singleQuotedContent(url) + QStringLiteral("')");
}

QString BoardControl::connectScript(const QString& url) {
    return QStringLiteral("qconnect('") + singleQuotedContent(url) + QStringLiteral("')");
}

QString BoardControl::closedText(std::optional<PageMessage> reason) {
    switch (reason.value_or(PageMessage::Disconnected)) {
    case PageMessage::TimedOut:
        return QStringLiteral("连接超时：小车没有回应");
    case PageMessage::Denied:
        return QStringLiteral("密码错误：小车拒绝登录");
    case PageMessage::BoardBusy:
        return QStringLiteral("小车正被另一台电脑连接");
    case PageMessage::LinkLost:
        return QStringLiteral("网络断开：和小车的连接断了");
    case PageMessage::Unreachable:
        return QStringLiteral("无法连接小车：请检查地址和网络");
    default:
        return QStringLiteral("设备已断开");
    }
}

QString BoardControl::passwordScript() {
    return passwordScript(BuildSettings::webreplPassword());
}

QString BoardControl::passwordScript(const QString& password) {
    // Quoted: unquoted digits are a number to the page, and one with a leading zero (0123) reads
    // as another number (83), so the login would fail.
    return QStringLiteral("pawsscode(") + PageChannel::jsString(password) + QLatin1Char(')');
}

QString BoardControl::interruptScript() {
    return QStringLiteral("runcode(\"") + QChar(0x03) + QStringLiteral("\")");
}

QString BoardControl::endResetScript() {
    return QStringLiteral("runcode(\"Velmor.set('endReset()\\n',34)\")");
}

QString BoardControl::runScript() {
    return QStringLiteral("runcode(\"exec(open('./main2.py').read(),globals())\")");
}

QString BoardControl::linkAddress(const QString& address) {
    const QString host = address.contains(QLatin1Char(':')) && !address.startsWith(QLatin1Char('['))
                             ? QLatin1Char('[') + address + QLatin1Char(']')
                             : address;
    return QStringLiteral("ws://") + host + QStringLiteral(":8266/");
}

void BoardControl::issueLinkToggle() {
    m_wb.lower->call(linkToggleScript(m_wb.state->url));
}

void BoardControl::markNotRunning() {
    m_wb.state->coderun = false;
    emit runningChanged(false);
}

void BoardControl::stopProgram(const StopPauses& pauses) {
    markNotRunning();
    m_wb.lower->call(interruptScript(), [this](const PageResult& r) { runcoder(r); });
    if (pauses.afterInterrupt > 0)
        m_wb.prompts->pause(pauses.afterInterrupt);
    m_wb.lower->call(endResetScript(), [this](const PageResult& r) { runcoder(r); });
    if (pauses.afterEndReset > 0)
        m_wb.prompts->pause(pauses.afterEndReset);
}

void BoardControl::connetwifi() {
    MainState& s = *m_wb.state;
    if (!s.wificonnetct) {
        m_openDialog();
        return;
    }
    if (!m_wb.prompts->warnYesNo(m_wb.window, QStringLiteral("警告"), QStringLiteral("是否断开设备！")))
        return;
    // The link may have gone down while the question was open (an earlier disconnect, or the board
    // itself): the toggle would then open a new link instead of closing this one. The same holds
    // while an earlier disconnect is still on its way: its link may be closed in the page already,
    // with the page's report not yet here.
    if (!s.wificonnetct || m_closeAsked)
        return;
    // Always, not only while the window counts a program as running: the board may run one that
    // it started itself at power-on, or one whose timers go on after its main part has ended, and
    // the car must not drive on once it is no longer connected.
    stopProgram(kStopForDisconnect);
    if (!s.url.isEmpty() && s.loadf)
        askToClose();
}

void BoardControl::askToClose() {
    m_closeAsked = true;
    issueLinkToggle();
}

void BoardControl::connectwifi_emil(int flag, const QString& address) {
    if (flag != 1)
        return;
    m_wb.state->url = linkAddress(address);
    if (!m_wb.state->loadf)
        return;
    ++m_attempt;
    m_address = address;
    m_boardName = m_nameOf ? m_nameOf(address) : QString();
    m_typed.reset();
    openLink();
}

void BoardControl::openLink() {
    // Not the toggle: a Connect while another attempt is still trying replaces it.
    m_passwordSent = false;
    m_closeReason.reset();
    emit linkConnecting(m_address);
    m_wb.lower->call(connectScript(m_wb.state->url));
}

void BoardControl::askPassword() {
    const int attempt = m_attempt;
    const bool again = m_typed.has_value();
    const std::optional<QString> typed = m_askPassword(m_boardName, m_address, again);
    // Cancel gives the connection up; so does another Connect or a link that came up meanwhile.
    if (!typed || attempt != m_attempt || m_wb.state->wificonnetct || !m_wb.state->loadf)
        return;
    m_typed = typed;
    openLink();
}

void BoardControl::boardPasswordStored(const QString& password) {
    if (m_address.isEmpty())
        return;
    if (password.isEmpty())
        m_passwords.forget(m_address, m_boardName);
    else
        m_passwords.remember(m_address, m_boardName, password);
}

void BoardControl::downloadcode() {
    MainState& s = *m_wb.state;
    // A program the Python editor marks as wrong would only come back from the board as an English
    // SyntaxError, so the pupil is asked first, before anything is saved, stopped or sent. Blocks
    // always make valid Python.
    if (s.codemode && s.bloadf) {
        setStoreOutstanding(true);
        m_wb.upper->call(syntaxCheckScript(), [this](const PageResult& r) {
            const bool marked = r.isTrue();
            // The box waits until the engine has finished handing over this result (see get_jsmsg).
            afterDelivery([this, marked] { downloadChecked(marked); });
        });
        return;
    }
    startDownload();
}

QString BoardControl::syntaxCheckScript() {
    return QStringLiteral("editorhassyntaxerror()");
}

void BoardControl::downloadChecked(bool marked) {
    MainState& s = *m_wb.state;
    if (marked) {
        const bool anyway = m_wb.prompts->confirm(m_wb.window, QStringLiteral("提示"),
                                                  QStringLiteral("代码里有语法错误，仍然下载吗？"));
        // The link may have gone down while the box was open: then Download stays off, as the
        // link's report left it, and there is nothing to download to.
        if (!s.wificonnetct) {
            m_storeOutstanding = false;
            return;
        }
        if (!anyway) {
            setStoreOutstanding(false);
            return;
        }
    }
    startDownload();
}

void BoardControl::startDownload() {
    MainState& s = *m_wb.state;
    m_save();
    if (s.coderun)
        stopProgram(kStopForDownload);
    if (!s.bloadf) {
        if (m_storeOutstanding)
            setStoreOutstanding(false);
        m_wb.prompts->notice(m_wb.window, QStringLiteral("提示"), QStringLiteral("页面没有加载完成"));
        return;
    }
    setStoreOutstanding(true);
    // The store stops whatever the board runs before it writes, as the upgrade's do.
    markNotRunning();
    getjscode();
}

void BoardControl::setStoreOutstanding(bool outstanding) {
    m_storeOutstanding = outstanding;
    emit downloadBusyChanged(outstanding);
}

bool BoardControl::reportIsUpgrades() const {
    return m_wb.state->updatemode || (m_upgradeAwaitsReport && m_upgradeAwaitsReport());
}

void BoardControl::getjscode() {
    const QString script =
        m_wb.state->codemode ? QStringLiteral("editorgetcode()") : QStringLiteral("Code.getcode()");
    m_wb.upper->call(script, [this](const PageResult& r) { sendcode2(r); });
}

void BoardControl::sendcode2(const PageResult& result) {
    if (!result.hasText()) {
        // The editor page gave no program (it was reloading, or failed): storing an empty text
        // would wipe the board's program and still be reported as a success. The box waits until
        // the engine has finished handing over this result (see get_jsmsg).
        afterDelivery([this] {
            m_wb.prompts->notice(m_wb.window, QStringLiteral("提示"),
                                 PageMessages::text(PageMessage::StoreFailed));
            setStoreOutstanding(false);
        });
        return;
    }
    m_wb.myObj->setstr(result.textOrEmpty());
    m_wb.lower->call(QStringLiteral("getcode()"));
}

void BoardControl::runcode() {
    MainState& s = *m_wb.state;
    if (s.coderun) {
        stopProgram(kStopForRun);
        return;
    }
    if (!s.bloadf) {
        m_wb.prompts->notice(m_wb.window, QStringLiteral("提示"), QStringLiteral("页面没有加载完成"));
        return;
    }
    // A Download under way is about to stop whatever runs (a press during its stop pause arrives
    // here only after it): the program would start only to be stopped again at once.
    if (m_storeOutstanding) {
        m_wb.prompts->notice(m_wb.window, QStringLiteral("提示"),
                             QStringLiteral("正在下载程序，下载完成后再运行"));
        return;
    }
    s.coderun = true;
    emit runningChanged(true);
    m_wb.lower->call(runScript(), [this](const PageResult& r) { runcoder(r); });
}

void BoardControl::runcoder(const PageResult& result) {
    Q_UNUSED(result)
}

void BoardControl::get_jsmsg(const QVariant& message) {
    // A text that is no page message does nothing, so it takes no place among those that do.
    const std::optional<PageMessage> parsed = PageMessages::parse(message.toString());
    if (!parsed)
        return;
    Pending pending{*parsed, false, QString(), false};
    switch (*parsed) {
    case PageMessage::Disconnected:
        // A Download the link took with it: one box says both, and the page's report of the store,
        // which follows the link's, shows nothing more.
        pending.storeLost = m_storeOutstanding && !reportIsUpgrades() && !storeReportQueued();
        if (pending.storeLost)
            m_storeReportShown = true;
        // While an earlier box is still open the window shows the link down at once; only the box
        // waits its turn.
        if (!m_inbox.isEmpty()) {
            pending.box = linkWentDown(pending.storeLost, &pending.reason);
            pending.applied = true;
        }
        break;
    case PageMessage::Connected:
    case PageMessage::LoggedIn:
    case PageMessage::TimedOut:
    case PageMessage::Denied:
    case PageMessage::BoardBusy:
    case PageMessage::LinkLost:
    case PageMessage::Unreachable:
        // The state of the link, likewise at once; none of them shows a box.
        react(pending);
        return;
    case PageMessage::Stored:
    case PageMessage::StoreFailed:
        if (m_storeReportShown && !reportIsUpgrades()) {
            m_storeReportShown = false;
            return;
        }
        break;
    default:
        break;
    }
    // Page messages come out of the web engine's delivery; a box shown from there would hold back
    // all the pages send (the next page message, script results) until the user has closed it,
    // and a message that arrived meanwhile would run its steps after the box's instead of inside
    // it. So reactions with a box run later, and messages keep their order behind them.
    if (m_inbox.isEmpty() && !showsBox(*parsed)) {
        react(pending);
        return;
    }
    m_inbox.enqueue(pending);
    if (m_drainPosted)
        return;
    m_drainPosted = true;
    afterDelivery([this] { drainInbox(); });
}

void BoardControl::afterDelivery(std::function<void()> step) {
    // A timer, not a posted event: a box opened from an event that was posted during the delivery
    // still holds the engine back, one opened from a timer does not.
    QTimer::singleShot(1, this, std::move(step));
}

void BoardControl::drainInbox() {
    m_drainPosted = false;
    if (m_inbox.isEmpty())
        return;
    const Pending pending = m_inbox.dequeue();
    // Had this box opened at once, the messages behind it would have arrived while it was open
    // and been taken inside it: they still are, one by one, from the box's own event loop.
    if (!m_inbox.isEmpty()) {
        m_drainPosted = true;
        afterDelivery([this] { drainInbox(); });
    }
    react(pending);
}

bool BoardControl::storeReportQueued() const {
    for (const Pending& p : m_inbox)
        if (p.message == PageMessage::Stored || p.message == PageMessage::StoreFailed)
            return true;
    return false;
}

QString BoardControl::linkWentDown(bool storeLost, std::optional<PageMessage>* reasonOut) {
    MainState& s = *m_wb.state;
    const std::optional<PageMessage> reason = m_closeReason;
    m_closeReason.reset();
    *reasonOut = reason;
    s.wificonnetct = false;
    m_closeAsked = false;
    m_passwordSent = false;
    emit linkChanged(false);
    // The Run button says "运行" again, so Run must run: no program counts as started by us.
    markNotRunning();
    if (storeLost) {
        setStoreOutstanding(false);
        return QStringLiteral("下载失败，") + closedText(reason);
    }
    return closedText(reason);
}

bool BoardControl::showsBox(PageMessage message) const {
    switch (message) {
    case PageMessage::Disconnected:
    case PageMessage::RunCode:
        return true;
    case PageMessage::Stored:
    case PageMessage::StoreFailed:
        return !reportIsUpgrades();
    case PageMessage::Connected:
    case PageMessage::CodeChanged:
    case PageMessage::RunEnded:
    case PageMessage::LoggedIn:
    case PageMessage::TimedOut:
    case PageMessage::Denied:
    case PageMessage::BoardBusy:
    case PageMessage::LinkLost:
    case PageMessage::Unreachable:
        return false;
    }
    return false;
}

void BoardControl::react(const Pending& pending) {
    MainState& s = *m_wb.state;
    auto notice = [this](const QString& t) { m_wb.prompts->notice(m_wb.window, QStringLiteral("提示"), t); };

    const PageMessage message = pending.message;
    switch (message) {
    case PageMessage::Disconnected: {
        // The window shows the link down before the box says why.
        std::optional<PageMessage> reason = pending.reason;
        const QString box = pending.applied ? pending.box : linkWentDown(pending.storeLost, &reason);
        if (reason == PageMessage::Denied && m_askPassword && !pending.storeLost) {
            // A password remembered from earlier is no longer this board's.
            if (m_sentRemembered)
                m_passwords.forget(m_address, m_boardName);
            askPassword();
            break;
        }
        notice(box);
        break;
    }
    case PageMessage::Connected:
        // The link is open and the board asks for the password; Download and Run wait for the login.
        if (!s.wificonnetct && !m_passwordSent) {
            m_passwordSent = true;
            const std::optional<QString> remembered =
                m_typed ? std::nullopt : m_passwords.find(m_address, m_boardName);
            m_sentRemembered = remembered.has_value();
            m_wb.lower->call(m_typed      ? passwordScript(*m_typed)
                             : remembered ? passwordScript(*remembered)
                                          : passwordScript());
        }
        break;
    case PageMessage::LoggedIn:
        if (s.wificonnetct)
            break;
        // The board took the password typed for it: used for it from now on, in this run.
        if (m_typed) {
            m_passwords.remember(m_address, m_boardName, *m_typed);
            m_typed.reset();
        }
        s.wificonnetct = true;
        m_closeAsked = false;
        // A fresh link enables Download again: a report the old link owed will not come.
        m_storeOutstanding = false;
        m_storeReportShown = false;
        emit linkChanged(true);
        break;
    case PageMessage::TimedOut:
    case PageMessage::Denied:
    case PageMessage::BoardBusy:
    case PageMessage::LinkLost:
    case PageMessage::Unreachable:
        m_closeReason = message;
        break;
    case PageMessage::RunCode:
        if (s.wificonnetct)
            runcode();
        else
            notice(QStringLiteral("设备连接断开，无法运行"));
        break;
    case PageMessage::Stored:
    case PageMessage::StoreFailed: {
        const bool stored = message == PageMessage::Stored;
        if (reportIsUpgrades()) {
            emit upgradeTransferReported(stored);
        } else {
            notice(PageMessages::text(message));
            setStoreOutstanding(false);
        }
        break;
    }
    case PageMessage::CodeChanged:
        break;
    case PageMessage::RunEnded:
        // As after Stop, only without the stop sequence: the program is over already, and the next
        // press of Run runs it again.
        if (s.coderun)
            markNotRunning();
        break;
    }
}

void BoardControl::closeHook() {
    if (m_wb.state->wificonnetct && !m_closeAsked)
        askToClose();
}
