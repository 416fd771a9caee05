#pragma once

#include "discovery.h"
#include "ui_meconnect.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class Prompts;

// The connection dialog: finds a board on the local network, lets the user take its address or
// type one, sends the board the connect datagram and hands the address to the main window through
// dialogSignel. It holds no link of its own. Closing only hides it, so the outcome of the last scan
// is there at the next opening.
class meconnect final : public QDialog, public Ui_Form {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(meconnect)

public:
    // prompts: where the address error is shown. network: where the datagrams go.
    explicit meconnect(Prompts* prompts, DiscoveryNetwork network = DiscoveryNetwork());

    void openw();
    void sscanwifi();
    void run();
    void cconnectwifi();
    void closedwifi();
    void selectionchange();

    QStringList ipaddr; // the address of the board found by the last scan, if any
    QStringList eqname; // its name, same order and length as ipaddr
    bool eqnum = false; // the last scan found a board

signals:
    // 1 with the address to connect to, or 0 with the empty text when the user cancels.
    void dialogSignel(int flag, const QString& address);

private:
    // The address belonging to the list's current entry; the last one while the list is empty.
    QString currentAddress() const;

    Prompts* m_prompts;
    DiscoveryNetwork m_network;
};
