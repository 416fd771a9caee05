/*
 * Serves a UDP socket on its own thread, recording every datagram heard and, while a reply is set,
 * answering the sender with that reply. The constructor returns only after binding, and a reply
 * can be made to wait for another responder's.
 */
#include "udpresponder.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <chrono>
#include <future>

UdpResponder::UdpResponder(const QHostAddress& address, quint16 port) : m_address(address), m_port(port) {
    std::promise<quint16> bound;
    std::future<quint16> boundPort = bound.get_future();
    m_thread = std::thread([this, &bound] { serve(&bound); });
    // Blocks until serve has tried to bind: m_port becomes the bound port, or 0 if binding failed.
    // Serve uses the promise on this stack only before this returns.
    m_port = boundPort.get();
}

UdpResponder::~UdpResponder() {
    // Serve notices the flag within about 20 ms when idle, so the join returns soon after.
    m_stop = true;
    m_thread.join();
}

void UdpResponder::setReply(std::optional<QByteArray> reply, const UdpResponder* after) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reply = std::move(reply);
    m_after = after;
    // Responders waiting on this one hold their answers until it replies again.
    m_replied = false;
}

QList<UdpResponder::Datagram> UdpResponder::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

QList<QByteArray> UdpResponder::payloads() const {
    QList<QByteArray> out;
    for (const Datagram& d : received())
        out << d.payload;
    return out;
}

void UdpResponder::serve(std::promise<quint16>* bound) {
    QUdpSocket socket;
    const bool ok = socket.bind(m_address, m_port);
    bound->set_value(ok ? socket.localPort() : 0);
    if (!ok)
        return;
    while (!m_stop) {
        // The wait is short only so that the destructor is noticed.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(20))
            continue;
        const QNetworkDatagram datagram = socket.receiveDatagram();
        std::optional<QByteArray> reply;
        const UdpResponder* after = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append({datagram.data(), static_cast<quint16>(datagram.senderPort())});
            reply = m_reply;
            after = m_after;
        }
        if (!reply)
            continue;
        // Holds the reply until the responder named as after has answered and m_held is clear;
        // stopping still ends the wait.
        while (((after && !after->hasReplied()) || m_held) && !m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        socket.writeDatagram(*reply, datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
        m_replied = true;
    }
}
