/*
 * Keeps the window's title, status labels and toolbar actions in step with what the subsystems
 * report. It reads the link state from the shared MainState and remembers the current path, the
 * unsaved flag and the board's description, so the title and link label can be rebuilt whenever
 * any of them changes. Each show method writes its widgets at once; the constructor sets the first
 * title.
 */
#include "statedisplay.h"

#include "datafolders.h"
#include "mainstate.h"

#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPixmap>

namespace {
// showBoard relies on this prefix to tell the link label apart from the connecting and upgrade
// texts.
const QString kLinkUp = QStringLiteral("设备连接成功");
const QString kLinkDown = QStringLiteral("设备连接断开");
} // namespace

StateDisplay::StateDisplay(const MainState& state, const Widgets& widgets, QObject* parent)
    : QObject(parent), m_state(state), m_widgets(widgets) {
    showTitle();
}

QString StateDisplay::programName() {
    return QStringLiteral("小车编程助手");
}

// The label text comes from m_state.wificonnetct, not from up, so the shared state has to be
// updated before this is called; actionboardcfg may be null and is then skipped.
void StateDisplay::showLink(bool up) {
    m_widgets.actiondownload->setEnabled(up);
    m_widgets.actionruncode->setEnabled(up);
    if (m_widgets.actionboardcfg)
        m_widgets.actionboardcfg->setEnabled(up);
    m_widgets.wifilabel->setText(linkText());
    if (up) {
        m_widgets.actionconnet->setIconText(QStringLiteral("断开"));
        setConnectIcon(DataFolders::locate(QStringLiteral("image/connect_u.png")));
    } else {
        setConnectIcon(DataFolders::locate(QStringLiteral("image/interrupt_u.png")));
        m_widgets.actionconnet->setIconText(QStringLiteral("连接"));
    }
}

QString StateDisplay::linkText() const {
    if (!m_state.wificonnetct)
        return kLinkDown;
    // Example: connected with m_board "car (addr)" gives "设备连接成功：car (addr)"; with no board known
    // yet, only "设备连接成功".
    return m_board.isEmpty() ? kLinkUp : kLinkUp + QStringLiteral("：") + m_board;
}

void StateDisplay::showBoard(const QString& name, const QString& address) {
    // An empty name leaves the address alone; otherwise the result is "name (address)".
    m_board = name.isEmpty() ? address : QStringLiteral("%1 (%2)").arg(name, address);
    // The name can come after the login: the label says it then.
    if (m_state.wificonnetct && m_widgets.wifilabel->text().startsWith(kLinkUp))
        m_widgets.wifilabel->setText(linkText());
}

void StateDisplay::showConnecting(const QString& address) {
    m_widgets.wifilabel->setText(QStringLiteral("正在连接 %1…").arg(address));
}

void StateDisplay::showRunning(bool running) {
    m_widgets.actionruncode->setText(running ? QStringLiteral("断开运行") : QStringLiteral("运行"));
}

void StateDisplay::showDownloadBusy(bool busy) {
    // A store's report can come after the link's: Download stays off without a link.
    m_widgets.actiondownload->setEnabled(!busy && m_state.wificonnetct);
}

void StateDisplay::showUpgradeTransfer() {
    m_widgets.wifilabel->setText(QStringLiteral("升级中...."));
}

void StateDisplay::showUpgradeEnded() {
    m_widgets.wifilabel->setText(linkText());
}

void StateDisplay::showCurrentFile(const QString& path) {
    m_widgets.filepathlabel->setText(path);
    m_path = path;
    showTitle();
}

void StateDisplay::showUnsaved(bool unsaved) {
    m_unsaved = unsaved;
    showTitle();
}

void StateDisplay::showTitle() {
    // Without a window no title is set; the constructor calls this too, so the check covers a
    // display made without one.
    if (!m_widgets.window)
        return;
    // Example: path "/x/a.py" with unsaved changes gives "小车编程助手 - a.py *"; an empty path shows
    // 未命名.
    const QString name = m_path.isEmpty() ? QStringLiteral("未命名") : QFileInfo(m_path).fileName();
    m_widgets.window->setWindowTitle(programName() + QStringLiteral(" - ") + name +
                                     (m_unsaved ? QStringLiteral(" *") : QString()));
}

void StateDisplay::setConnectIcon(const QString& path) {
    // From the image folder beside the program, not from the compiled icons that give the action
    // its first icon; a missing file leaves the action without an icon.
    QIcon icon;
    const QPixmap pixmap(path);
    if (!pixmap.isNull())
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    m_widgets.actionconnet->setIcon(icon);
}
