#pragma once

#include "discovery.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QTimer;
class QUdpSocket;

// One board of the class as its answers describe it. A board whose firmware does not answer the
// status question is listed by its name alone: hasStatus false, version empty.
struct ClassBoard {
    QString name;
    QString address;
    QString version;
    bool hasStatus = false;
    bool running = false; // a program (or its timers and pin interrupts) runs
    bool busy = false;    // a WebREPL client is connected
};

// The status answer's longest form in bytes, as the firmware keeps it.
constexpr int kMaxStatusBytes = 512;

// A status answer: one JSON object {"name", "version", "running", "busy"} of at most 512 bytes of
// strict UTF-8, the name a board name, the version dotted decimal numbers, both flags true or
// false. Anything else is nothing.
std::optional<ClassBoard> classBoardFromStatus(const QByteArray& reply);

// Finds every board on the local networks without holding up the event loop: sends "statusesp8266"
// and "scanesp8266" to the broadcast address of each local 192.168 address (as the connection
// dialog's scan does), takes every answer that reaches its socket from the discovery port within
// 2 s, merges them by address (a status answer over a name answer) and emits the boards once,
// ordered as the connection dialog orders them.
class ClassScan final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClassScan)

public:
    explicit ClassScan(QObject* parent = nullptr);
    explicit ClassScan(DiscoveryNetwork network, QObject* parent = nullptr);

    // Starts a scan; does nothing while one runs. One that cannot be made at all emits no boards,
    // from the event loop.
    void scan();
    bool isRunning() const { return m_running; }

    // <0, 0 or >0 as version a is older than, the same as or newer than b: dotted decimal numbers
    // compared number by number, a missing number counting as 0 ("1.2" equals "1.2.0"). A text that
    // is no such version is older than every version, and equal to another such text.
    static int compareVersions(const QString& a, const QString& b);
    // Whether a text is a version as the firmware writes it: 1 to 8 numbers of 1 to 9 digits.
    static bool isVersion(const QString& text);
    // The version in a firmware's fwversion.py (its line VERSION = "..."); empty when the text
    // holds none.
    static QString parseFirmwareVersion(const QByteArray& text);
    // The version of the firmware the program carries (fwversion.py in its firmware folder, or in
    // the given folder); empty when it cannot be read.
    static QString ownFirmwareVersion(const QString& firmwareFolder = QString());

signals:
    void found(const QList<ClassBoard>& boards);

private:
    void readAnswers();
    void finish();

    DiscoveryNetwork m_network;
    QUdpSocket* m_socket = nullptr;
    QTimer* m_deadline = nullptr;
    QList<ClassBoard> m_boards;
    bool m_running = false;
};

Q_DECLARE_METATYPE(ClassBoard)
