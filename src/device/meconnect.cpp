#include "meconnect.h"

#include "prompts.h"
#include "recentboards.h"

#include <QHideEvent>

meconnect::meconnect(Prompts* prompts, DiscoveryNetwork network)
    : QDialog(nullptr), m_prompts(prompts), m_network(std::move(network)),
      m_scan(new BoardScan(m_network, this)), m_lookup(new BoardAddressLookup(this)) {
    Q_ASSERT(m_prompts);
    setupUi(this);
    // Enter takes the address in the field; a search would overwrite an address the user typed.
    connectwifi->setDefault(true);
    scanwifi->setAutoDefault(false);
    connect(scanwifi, &QPushButton::clicked, this, &meconnect::sscanwifi);
    connect(connectwifi, &QPushButton::clicked, this, &meconnect::cconnectwifi);
    connect(comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &meconnect::selectionchange);
    connect(closed, &QPushButton::clicked, this, &meconnect::closedwifi);
    connect(m_scan, &BoardScan::boardFound, this, &meconnect::showProgress);
    connect(m_scan, &BoardScan::finished, this, &meconnect::scanEnded);
    connect(m_lookup, &BoardAddressLookup::found, this, [this](const QHostAddress& address) {
        const QString text = m_lookupText;
        stopLookup();
        connectTo(text, address);
    });
    connect(m_lookup, &BoardAddressLookup::failed, this, &meconnect::lookupFailed);
    ipaddr.clear();
    eqname.clear();
    eqnum = false;
}

bool meconnect::scanning() const {
    return m_scan->isRunning();
}

bool meconnect::lookingUp() const {
    return m_lookup->isRunning();
}

QString meconnect::currentAddress() const {
    const int index = comboBox->currentIndex();
    return index >= 0 && index < ipaddr.size() ? ipaddr.at(index) : ipaddr.last();
}

void meconnect::selectionchange() {
    label->setText(QStringLiteral("设备地址是："));
    if (eqnum && !ipaddr.isEmpty()) {
        lineEdit->setText(currentAddress());
        if (comboBox->currentIndex() >= 0)
            m_chosen = currentAddress();
    } else {
        lineEdit->setText(QStringLiteral("没有搜索到设备"));
    }
}

// The boards of the last scan, the one chosen before selected again, so that reopening the dialog
// in a full classroom does not quietly switch to another pupil's board.
void meconnect::showEntries() {
    const QString chosen = m_chosen;
    for (int i = 0; i < ipaddr.size(); ++i)
        comboBox->addItem(boardEntryText({eqname.value(i), ipaddr.at(i)}));
    const int again = ipaddr.indexOf(chosen);
    if (again > 0)
        comboBox->setCurrentIndex(again);
}

void meconnect::openw() {
    // Opened again while still open (behind the main window, say): brought to the front.
    const bool wasOpen = isVisible();
    show();
    if (wasOpen) {
        raise();
        activateWindow();
    }
    if (scanning())
        return; // the running scan shows its outcome when it ends
    // Without boards from a scan, the boards this computer connected to last are offered.
    if (ipaddr.isEmpty()) {
        for (const BoardReply& board : RecentBoards::load()) {
            eqname << board.name;
            ipaddr << board.address;
        }
        eqnum = !ipaddr.isEmpty();
    }
    comboBox->clear();
    showEntries();
    lineEdit->setText(ipaddr.isEmpty() ? QString() : currentAddress());
}

QString meconnect::nameOf(const QString& address) const {
    const int found = ipaddr.indexOf(address);
    if (found >= 0)
        return eqname.value(found);
    for (const BoardReply& board : RecentBoards::load())
        if (board.address == address)
            return board.name;
    return QString();
}

void meconnect::sscanwifi() {
    if (scanning())
        return;
    stopLookup(); // the search takes the place of the address being looked up
    // Disabling the focused Search button would hand the focus to Cancel, and Enter after the
    // search would then cancel; the device list, where the outcome appears, takes it instead.
    if (scanwifi->hasFocus())
        comboBox->setFocus();
    connectwifi->setEnabled(false);
    scanwifi->setEnabled(false);
    comboBox->clear();
    label->setText(QStringLiteral("搜索中......"));
    m_searchShown = true;
    run();
    showProgress(0);
}

void meconnect::showProgress(int found) {
    if (!m_searchShown)
        return;
    // The field shows the count until the outcome replaces it; nothing typed there would survive.
    lineEdit->setReadOnly(true);
    lineEdit->setText(QStringLiteral("已有 %1 台设备应答").arg(found));
}

void meconnect::run() {
    if (scanning())
        return;
    ipaddr.clear();
    eqname.clear();
    eqnum = false;
    m_scan->start();
}

void meconnect::scanEnded() {
    QList<BoardReply> boards = m_scan->boards();
    sortBoards(boards);
    for (const BoardReply& board : boards) {
        eqname << board.name;
        ipaddr << board.address;
    }
    // A scan that could not be made ends like one without a reply: the user sees "no device" and
    // may search again.
    if (!boards.isEmpty()) {
        showEntries();
        eqnum = true;
    } else {
        eqnum = false;
        comboBox->addItem(QStringLiteral("没有设备"));
    }

    if (m_searchShown) {
        m_searchShown = false;
        lineEdit->setReadOnly(false);
        label->setText(QStringLiteral("设备地址："));
        if (eqnum && !ipaddr.isEmpty())
            lineEdit->setText(currentAddress());
        else
            lineEdit->setText(QStringLiteral("没有搜索到设备"));
        scanwifi->setEnabled(true);
        connectwifi->setEnabled(true);
    }
    emit scanFinished();
}

void meconnect::cconnectwifi() {
    stopLookup(); // Connect again: the address now in the field counts
    const QString text = lineEdit->text();
    const BoardAddressText given = parseBoardAddress(text);
    switch (given.kind) {
    case BoardAddressText::Kind::Invalid:
        m_prompts->notice(this, QStringLiteral("提示"), QStringLiteral("地址错误！"));
        return;
    case BoardAddressText::Kind::Address:
        // The field, the link and every text after show the address as it is dialled.
        lineEdit->setText(given.text);
        connectTo(given.text, given.address);
        return;
    case BoardAddressText::Kind::HostName:
        // The resolver may take long or never answer; the window stays usable meanwhile, and
        // Connect again, Search or closing the dialog drop the lookup.
        m_lookupText = text;
        m_labelBefore = label->text();
        label->setText(QStringLiteral("查找地址......"));
        setCursor(Qt::BusyCursor);
        m_lookup->start(text);
        return;
    }
}

void meconnect::connectTo(const QString& text, const QHostAddress& address) {
    if (!sendConnectDatagram(m_network, address)) {
        m_prompts->notice(this, QStringLiteral("提示"), QStringLiteral("地址错误！"));
        return;
    }
    m_dialled = text;
    emit dialogSignel(1, text);
    close();
}

void meconnect::lookupFailed(BoardAddressLookup::Failure why) {
    stopLookup();
    QString text;
    switch (why) {
    case BoardAddressLookup::Failure::NotFound:
        text = QStringLiteral("地址错误！");
        break;
    case BoardAddressLookup::Failure::Failed:
        text = QStringLiteral("查找设备地址失败：请检查网络，或直接输入设备的 IP 地址。");
        break;
    case BoardAddressLookup::Failure::TimedOut:
        text = QStringLiteral("查找设备地址超时：请检查网络，或直接输入设备的 IP 地址。");
        break;
    }
    m_prompts->notice(this, QStringLiteral("提示"), text);
}

void meconnect::stopLookup() {
    if (m_lookupText.isNull())
        return;
    m_lookup->cancel();
    m_lookupText = QString();
    label->setText(m_labelBefore);
    unsetCursor();
}

void meconnect::hideEvent(QHideEvent* event) {
    // Closed, not minimized: nothing of the lookup may act on a dialog that is gone.
    if (!event->spontaneous())
        stopLookup();
    QDialog::hideEvent(event);
}

void meconnect::closedwifi() {
    emit dialogSignel(0, QString());
    close();
}
