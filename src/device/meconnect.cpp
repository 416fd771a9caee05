#include "meconnect.h"

#include "prompts.h"

meconnect::meconnect(Prompts* prompts, DiscoveryNetwork network)
    : QDialog(nullptr), m_prompts(prompts), m_network(std::move(network)) {
    Q_ASSERT(m_prompts);
    setupUi(this);
    connect(scanwifi, &QPushButton::clicked, this, &meconnect::sscanwifi);
    connect(connectwifi, &QPushButton::clicked, this, &meconnect::cconnectwifi);
    connect(comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &meconnect::selectionchange);
    connect(closed, &QPushButton::clicked, this, &meconnect::closedwifi);
    ipaddr.clear();
    eqname.clear();
    eqnum = false;
}

QString meconnect::currentAddress() const {
    const int index = comboBox->currentIndex();
    return index >= 0 && index < ipaddr.size() ? ipaddr.at(index) : ipaddr.last();
}

void meconnect::selectionchange() {
    label->setText(QStringLiteral("设备地址是："));
    if (eqnum && !ipaddr.isEmpty())
        lineEdit->setText(currentAddress());
    else
        lineEdit->setText(QStringLiteral("没有搜索到设备"));
}

void meconnect::openw() {
    show();
    comboBox->clear();
    comboBox->addItems(ipaddr);
    lineEdit->setText(comboBox->currentText());
}

void meconnect::sscanwifi() {
    connectwifi->setEnabled(false);
    comboBox->clear();
    label->setText(QStringLiteral("搜索中......"));
    run();
    label->setText(QStringLiteral("设备地址："));
    if (eqnum && !ipaddr.isEmpty())
        lineEdit->setText(currentAddress());
    else
        lineEdit->setText(QStringLiteral("没有搜索到设备"));
    connectwifi->setEnabled(true);
}

void meconnect::run() {
    ipaddr.clear();
    eqname.clear();
    // A scan that could not be made ends like one without a reply: the user sees "no device" and
    // may search again.
    const std::optional<BoardReply> reply = scanForBoard(m_network);
    if (reply) {
        eqname << reply->name;
        ipaddr << reply->address;
        comboBox->addItems(eqname);
        eqnum = true;
    } else {
        eqnum = false;
        comboBox->addItem(QStringLiteral("没有设备"));
    }
}

void meconnect::cconnectwifi() {
    const QString text = lineEdit->text();
    const std::optional<QHostAddress> address = boardAddressFor(text);
    if (!address || !sendConnectDatagram(m_network, *address)) {
        m_prompts->notice(this, QStringLiteral("提示"), QStringLiteral("地址错误！"));
        return;
    }
    emit dialogSignel(1, text);
    close();
}

void meconnect::closedwifi() {
    emit dialogSignel(0, QString());
    close();
}
