#pragma once

#include "discovery.h"
#include "ui_meconnect.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class Prompts;

// The connection dialog: finds the boards on the local network, lets the user take the address of
// one of them or type one, sends the board the connect datagram and hands the address to the main
// window through dialogSignel. It holds no link of its own. Closing only hides it, so the outcome
// of the last scan is there at the next opening. A scan, and the lookup of an address given as a
// host name, run on the event loop: the dialog counts the boards as they answer, shows that it is
// looking the name up, and the rest of the program goes on meanwhile.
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

    // The name of the board at this address as the last scan or the boards connected to before
    // know it; empty when neither does.
    QString nameOf(const QString& address) const;
    // The address the user last connected to with this dialog.
    QString dialled() const { return m_dialled; }

    // True from the start of a scan until its outcome is in the fields and the list.
    bool scanning() const;
    // True while the address given as a host name is looked up.
    bool lookingUp() const;

    QStringList ipaddr; // the addresses of the boards found by the last scan, in the list's order
    QStringList eqname; // their names, same order and length as ipaddr
    bool eqnum = false; // the last scan found a board

signals:
    // 1 with the address to connect to, or 0 with the empty text when the user cancels.
    void dialogSignel(int flag, const QString& address);
    // A scan has ended and its outcome is shown.
    void scanFinished();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    // The address belonging to the list's current entry; the last one while the list is empty.
    QString currentAddress() const;
    void showEntries();
    void showProgress(int found);
    void scanEnded();
    // Sends the connect datagram to the address the text stands for, then hands the text on.
    void connectTo(const QString& text, const QHostAddress& address);
    void lookupFailed(BoardAddressLookup::Failure why);
    // Drops the lookup under way, if any, and shows what was there before it.
    void stopLookup();

    Prompts* m_prompts;
    DiscoveryNetwork m_network;
    BoardScan* m_scan;
    BoardAddressLookup* m_lookup;
    QString m_lookupText;       // the host name being looked up, as the user typed it
    QString m_labelBefore;      // what the label showed before the lookup
    bool m_searchShown = false; // the running scan was started by the Search button
    QString m_chosen;           // the address of the entry last selected, kept across openings
    QString m_dialled;
};
