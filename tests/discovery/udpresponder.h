#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

// A stand-in board on loopback. It runs in a thread of its own, so its answers do not depend on the
// GUI thread's event loop. It records every datagram it gets and, when given a reply, answers each
// one to its sender from its own socket, once the responder it must wait for (if any) has answered
// and the test has let it (see hold).
class UdpResponder final {
public:
    struct Datagram {
        QByteArray payload;
        quint16 senderPort = 0;
    };

    // port 0 takes a free port; port() is 0 when the given one could not be had.
    explicit UdpResponder(const QHostAddress& address, quint16 port = 0);
    ~UdpResponder();
    UdpResponder(const UdpResponder&) = delete;
    UdpResponder& operator=(const UdpResponder&) = delete;

    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }

    void setReply(std::optional<QByteArray> reply, const UdpResponder* after = nullptr);
    QList<Datagram> received() const;
    QList<QByteArray> payloads() const;
    bool hasReplied() const { return m_replied; }
    // While held, answers wait; letting go sends those that waited.
    void hold(bool held) { m_held = held; }

private:
    void serve(std::promise<quint16>* bound);

    const QHostAddress m_address;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_replied{false};
    std::atomic<bool> m_held{false};
    mutable std::mutex m_mutex;
    std::optional<QByteArray> m_reply;
    const UdpResponder* m_after = nullptr;
    QList<Datagram> m_received;
};
