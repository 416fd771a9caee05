// Connects by host name with the connection dialog as the user would, in a network namespace
// whose resolver (127.0.0.1:53, this program's own socket) never answers, and prints as one JSON
// object what the dialog showed and did, and when. The lookup test starts it in that namespace.
//
//   connect_lookup_probe SCENARIO
//     slow    "wagon.lan", which only the silent resolver could know, then Connect
//     again   the same, and 2 s later "cart.lan" and Connect again
//     closed  the same, and 1 s later the dialog closed
//     known   "xiaoche-car.lan", which the hosts file gives as 127.0.0.1, then Connect
#include "meconnect.h"
#include "scriptedprompts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kTickMs = 20;
constexpr int kRunMs = 10000; // the time limit is 5 s; after 10 s nothing more may come

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QString scenario = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QJsonObject out;
    QElapsedTimer clock;
    clock.start();

    // The resolver: it takes every query and answers none.
    QUdpSocket resolver;
    int queries = 0;
    if (!resolver.bind(QHostAddress(QStringLiteral("127.0.0.1")), 53)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:53: %s\n", qPrintable(resolver.errorString()));
        return 2;
    }
    QObject::connect(&resolver, &QUdpSocket::readyRead, [&] {
        while (resolver.hasPendingDatagrams()) {
            resolver.receiveDatagram();
            ++queries;
        }
    });
    // Where a board would hear the connect datagram.
    QUdpSocket board;
    QJsonArray connects;
    if (!board.bind(QHostAddress(QStringLiteral("127.0.0.1")), kDiscoveryPort)) {
        std::fprintf(stderr, "cannot listen on port %d: %s\n", kDiscoveryPort,
                     qPrintable(board.errorString()));
        return 2;
    }
    QObject::connect(&board, &QUdpSocket::readyRead, [&] {
        while (board.hasPendingDatagrams())
            connects.append(QString::fromUtf8(board.receiveDatagram().data()));
    });

    ScriptedPrompts prompts;
    QJsonArray events; // [ms since the first Connect, what, text]
    qint64 clicked = -1;
    auto since = [&] { return clicked < 0 ? -1 : clock.elapsed() - clicked; };
    prompts.handler = [&](const ScriptedPrompts::Asked& asked) {
        events.append(QJsonArray{since(), QStringLiteral("notice"), asked.text});
        return ScriptedPrompts::Reply{};
    };
    meconnect dialog(&prompts);
    QObject::connect(&dialog, &meconnect::dialogSignel, [&](int flag, const QString& address) {
        events.append(QJsonArray{since(), QStringLiteral("emit %1").arg(flag), address});
    });

    // The event loop's pulse: the longest time between two ticks once Connect was pressed.
    qint64 lastTick = -1;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (clicked >= 0) {
            ++ticks;
            longestGap = qMax(longestGap, now - qMax(lastTick, clicked));
        }
        lastTick = now;
    });
    pulse.start(kTickMs);

    dialog.openw();
    const QString labelBefore = dialog.label->text();
    dialog.lineEdit->setText(scenario == QLatin1String("known") ? QStringLiteral("xiaoche-car.lan")
                                                                : QStringLiteral("wagon.lan"));
    clicked = clock.elapsed();
    dialog.connectwifi->click();
    const qint64 clickTook = clock.elapsed() - clicked;
    out.insert(QStringLiteral("clickTook"), clickTook);
    out.insert(QStringLiteral("labelBefore"), labelBefore);
    out.insert(QStringLiteral("labelDuring"), dialog.label->text());
    out.insert(QStringLiteral("busyCursor"), dialog.cursor().shape() == Qt::BusyCursor);

    if (scenario == QLatin1String("again")) {
        QTimer::singleShot(qMax<qint64>(0, 2000 - clickTook), &dialog, [&] {
            dialog.lineEdit->setText(QStringLiteral("cart.lan"));
            events.append(QJsonArray{since(), QStringLiteral("connect again"), dialog.lineEdit->text()});
            dialog.connectwifi->click();
        });
    } else if (scenario == QLatin1String("closed")) {
        QTimer::singleShot(qMax<qint64>(0, 1000 - clickTook), &dialog, [&] {
            events.append(QJsonArray{since(), QStringLiteral("close"), QString()});
            dialog.close();
        });
    }

    QEventLoop wait;
    QTimer::singleShot(qMax<qint64>(0, kRunMs - clickTook), &wait, &QEventLoop::quit);
    wait.exec();

    out.insert(QStringLiteral("events"), events);
    out.insert(QStringLiteral("ticks"), ticks);
    out.insert(QStringLiteral("longestGap"), longestGap);
    out.insert(QStringLiteral("queries"), queries);
    out.insert(QStringLiteral("connects"), connects);
    out.insert(QStringLiteral("visible"), dialog.isVisible());
    out.insert(QStringLiteral("labelAfter"), dialog.label->text());
    out.insert(QStringLiteral("busyCursorAfter"), dialog.cursor().shape() == Qt::BusyCursor);
    const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // A lookup the dialog gave up on may still wait in the system resolver; the process need not
    // wait with it.
    std::_Exit(0);
}
