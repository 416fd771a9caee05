// What the web engine says about the program's own pages when they open a WebSocket, and what the
// virtual board makes of it. The board refuses every web site (a page in the user's browser must not
// reach a board that runs Python for whoever logs in) and takes only the Origin that this engine
// sends for the REPL page and the car page as the program loads them: from file URLs in the run
// folder. That Origin is measured here against a plain TCP listener that reads the handshake.

#include "loggedinrepl.h"
#include "pageurls.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace {

// What the virtual board takes as the Origin of the program's pages (virtualboard/src/wslink.mjs).
const QByteArray kPageOrigin = QByteArrayLiteral("file://");

QUrl carPage(quint16 port) {
    QUrl url = PageUrls::carPage();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("port"), QString::number(port));
    url.setQuery(query);
    return url;
}

// A listener that reads the first WebSocket handshake that comes and answers nothing.
class HandshakeReader final {
public:
    HandshakeReader() {
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                sockets.emplace_back(s);
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                    if (request.isEmpty())
                        pending += s->readAll();
                    if (request.isEmpty() && pending.contains("\r\n\r\n"))
                        request = pending.left(pending.indexOf("\r\n\r\n"));
                });
            }
        });
    }

    quint16 port() const { return server.serverPort(); }
    bool received() {
        return PageHost::waitFor([this] { return !request.isEmpty(); }, 30000);
    }

    // The values of a header (any case of its name), in the order sent.
    QList<QByteArray> header(const QByteArray& name) const {
        QList<QByteArray> values;
        for (const QByteArray& line : request.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                values << line.mid(colon + 1).trimmed();
        }
        return values;
    }

    QByteArray request;

private:
    QTcpServer server;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QByteArray pending;
};

} // namespace

class tst_pageorigins : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        const QStringList problems = PageHost::takeConsoleProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Measured: this engine sends "Origin: file://" for a page from a file URL (not "null", which a
    // sandboxed frame of any web site sends).
    void theProgramsPagesSendTheFileOrigin() {
        {
            HandshakeReader link;
            PageHost repl(PageHost::replPage());
            QVERIFY(repl.loadKnownPage());
            QCOMPARE(repl.url.scheme(), QStringLiteral("file"));
            repl.eval(QStringLiteral("qbutton('ws://127.0.0.1:%1/')").arg(link.port()));
            QVERIFY2(link.received(), "the REPL page opened no link");
            QVERIFY2(link.request.startsWith("GET / HTTP/1.1"), link.request.constData());
            QCOMPARE(link.header("Origin"), QList<QByteArray>{kPageOrigin});
        }
        {
            HandshakeReader link;
            PageHost car(carPage(link.port()));
            QVERIFY(car.load(QStringLiteral("!!window.__carPage")));
            QVERIFY2(link.received(), "the car page opened no link");
            QCOMPARE(link.header("Origin"), QList<QByteArray>{kPageOrigin});
        }
    }

    // The same pages against the real board: both connect, and the REPL page logs in. A web site's
    // page in the same engine is refused on both ports: no link opens, and the board says so.
    void theBoardTakesThePagesAndRefusesAWebSite() {
        LoggedInRepl<FreshBoard> s;
        QVERIFY(s.start(QStringList{QStringLiteral("--state-port"), QStringLiteral("0")}));
        PageHost car(carPage(s.board.statePort()));
        QVERIFY(car.load(QStringLiteral("!!(window.__carPage && window.__carPage.connected)")));

        QWebEngineView site;
        site.resize(400, 300);
        site.show();
        QVERIFY(QTest::qWaitForWindowExposed(&site));
        bool loaded = false;
        connect(&site, &QWebEngineView::loadFinished, this, [&](bool ok) { loaded = ok; });
        site.setHtml(QStringLiteral("<html><body>a web site</body></html>"),
                     QUrl(QStringLiteral("http://evil.example/")));
        QVERIFY(PageHost::waitFor([&] { return loaded; }));
        site.page()->runJavaScript(
            QStringLiteral(
                "window.results = {};"
                "for (const [name, url] of [['webrepl', '%1'], ['car', 'ws://127.0.0.1:%2/']]) {"
                "  const ws = new WebSocket(url);"
                "  ws.onopen = () => { window.results[name] = 'open'; };"
                "  ws.onclose = () => { window.results[name] = window.results[name] || 'refused'; };"
                "}")
                .arg(s.board.url())
                .arg(s.board.statePort()));
        QString results;
        QVERIFY(PageHost::waitFor([&] {
            site.page()->runJavaScript(QStringLiteral("JSON.stringify(window.results)"),
                                       [&](const QVariant& r) { results = r.toString(); });
            return results.count(QLatin1Char(':')) == 2;
        }));
        QCOMPARE(results, QStringLiteral("{\"webrepl\":\"refused\",\"car\":\"refused\"}"));
        QVERIFY(PageHost::waitFor([&] {
            const QByteArray log = s.board.log();
            return log.contains("webrepl forbidden 127.0.0.1:") && log.contains("car forbidden 127.0.0.1:");
        }));
        QVERIFY(s.board.log().contains("\"http://evil.example\""));

        // The program's pages are still linked.
        QVERIFY(loggedIn(s.repl));
        QVERIFY(car.eval(QStringLiteral("window.__carPage.connected")).isTrue());
    }
};

QTEST_MAIN(tst_pageorigins)
#include "tst_pageorigins.moc"
