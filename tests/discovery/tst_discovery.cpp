/*
 * Tests the connection dialog's board search, its list of recent boards and its handling of typed
 * addresses, all on loopback. Boards builds a DiscoveryNetwork whose route callback sends each
 * computed broadcast address to one of several UdpResponder sockets and whose localAddresses
 * callback supplies the machine's addresses. Each test builds a meconnect over ScriptedPrompts or
 * NoticeParents and that network, drives it through its buttons, slots or keys, and waits on
 * scanFinished or on received datagrams before checking lists, fields, dialogSignel values and
 * prompts. initTestCase moves the settings folder first, so no test touches the real one.
 */
#include "meconnect.h"
#include "recentboards.h"
#include "scriptedprompts.h"
#include "startup.h"
#include "udpresponder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QUdpSocket>

#include <memory>

namespace {

// The combo box texts in display order, for comparing with a test's expected list.
QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Stand-in boards on loopback, reached through the route seam: the broadcast address of
// 192.168.1.x reaches board one, that of 192.168.10.x board two, any other the stray receiver.
// Datagrams for 192.168.99.255 go to an IPv6 address, which the scan's IPv4 socket refuses.
// Everything else (the connect datagram) keeps its address and goes to the port of `connects`.
// The two boards answer from one port, which the scan is told is the boards' port; the stray
// receiver answers from a port of its own, like anything on the network that is not a board.
struct Boards {
    UdpResponder stray{QHostAddress(QStringLiteral("127.0.0.4"))};
    // Boards one and two are rebuilt on each try in the constructor until they share a port.
    std::unique_ptr<UdpResponder> one;
    std::unique_ptr<UdpResponder> two;
    UdpResponder connects{QHostAddress::Any};
    // Every address the route callback was asked about, in call order; scan compares it with
    // ScanCase::routed.
    QStringList routed;

    Boards() {
        // The second board takes the first one's free port on its own address; should another
        // program hold that port there, both move on to another.
        for (int tries = 0; tries < 20 && !(two && two->port()); ++tries) {
            one = std::make_unique<UdpResponder>(QHostAddress(QStringLiteral("127.0.0.2")));
            two = std::make_unique<UdpResponder>(QHostAddress(QStringLiteral("127.0.0.3")), one->port());
        }
        // After 20 failed tries board two's port is still zero and no scan could reach both boards
        // from one port.
        if (!two->port() || stray.port() == one->port())
            qFatal("no common port for the stand-in boards");
    }

    // onScan runs each time the scan asks for the local addresses, so a test can look at the
    // dialog at that moment, as scanThenReopen does.
    DiscoveryNetwork network(const QStringList& locals, std::function<void()> onScan = {}) {
        DiscoveryNetwork net;
        // locals and onScan are copied into the callback, which outlives this call.
        net.localAddresses = [locals, onScan] {
            if (onScan)
                onScan();
            return locals;
        };
        // Captures this: the returned network must not outlive the Boards that made it.
        net.route = [this](const QHostAddress& address) -> DatagramTarget {
            const QString text = address.toString();
            routed << text;
            if (text == QLatin1String("192.168.1.255"))
                return {one->address(), one->port()};
            if (text == QLatin1String("192.168.10.255"))
                return {two->address(), two->port()};
            // An IPv6 target for the scan's IPv4 socket makes that one send fail, the case of a
            // refused send.
            if (text == QLatin1String("192.168.99.255"))
                return {QHostAddress::LocalHostIPv6, stray.port()};
            if (text.startsWith(QLatin1String("192.168.")))
                return {stray.address(), stray.port()};
            return {address, connects.port()};
        };
        // The scan takes replies from this port only, the one both boards share; the stray's port
        // differs.
        net.replyPort = one->port();
        return net;
    }
};

// Runs the dialog's scan and waits for its end; the time it took, -1 when it did not end.
qint64 scanOnce(meconnect& dialog, const std::function<void()>& start) {
    // Timed from just before start(); 10 s is far beyond the scan's 2 s, so -1 means the scan
    // never ended.
    QSignalSpy ended(&dialog, &meconnect::scanFinished);
    QElapsedTimer timer;
    timer.start();
    start();
    if (!ended.wait(10000))
        return -1;
    return timer.elapsed();
}

// The notice boxes' parents, besides what ScriptedPrompts records.
class NoticeParents final : public Prompts {
public:
    // Does all the answering and recording; tests read inner.asked for the notices.
    ScriptedPrompts inner;
    // The parent given with each notice, in order; connectToTypedAddress checks that it is the
    // dialog.
    QList<QWidget*> parents;

    bool confirm(QWidget* p, const QString& t, const QString& x) override { return inner.confirm(p, t, x); }
    SaveAnswer askSave(QWidget* p, const QString& t, const QString& x) override {
        return inner.askSave(p, t, x);
    }
    bool warnYesNo(QWidget* p, const QString& t, const QString& x) override {
        return inner.warnYesNo(p, t, x);
    }
    void notice(QWidget* p, const QString& t, const QString& x) override {
        parents << p;
        inner.notice(p, t, x);
    }
    void warningOk(QWidget* p, const QString& t, const QString& x) override { inner.warningOk(p, t, x); }
    void informationOk(QWidget* p, const QString& t, const QString& x) override {
        inner.informationOk(p, t, x);
    }
    void about(QWidget* p, const QString& t, const QString& x) override { inner.about(p, t, x); }
    void choose(const Chooser& c, const std::function<void(const QString&)>& clicked) override {
        inner.choose(c, clicked);
    }
    QString openFileName(QWidget* p, const QString& t, const QString& d, const QString& f) override {
        return inner.openFileName(p, t, d, f);
    }
    QString saveFileName(QWidget* p, const QString& t, const QString& d, const QString& f) override {
        return inner.saveFileName(p, t, d, f);
    }
    // Every password question is answered as cancelled without going to inner, so inner.asked
    // never records one.
    std::optional<QString> password(QWidget*, const PasswordQuestion&) override { return std::nullopt; }
    std::unique_ptr<ProgressPrompt> upgradeProgress(QWidget* p, std::function<void()> canceled) override {
        return inner.upgradeProgress(p, std::move(canceled));
    }
    void pause(int ms) override { inner.pause(ms); }
    QDateTime now() override { return inner.now(); }
};

// Marks every text looked up under the form's context.
class MarkingTranslator final : public QTranslator {
public:
    // Claims to hold translations though no file is loaded, so it counts as a working translator
    // once installed.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        // Only texts of the form's own context are marked; any other gets a null string, which
        // leaves that text untranslated.
        if (qstrcmp(context, "Form") != 0)
            return QString();
        return QStringLiteral("译:") + QString::fromUtf8(source);
    }
};

using Reply = std::optional<QByteArray>;

// One row of scan: the local addresses the scan sees, what each responder answers, and what must
// be routed, received and listed afterwards.
struct ScanCase {
    QStringList locals;
    // Board one's answer; an empty optional keeps it silent, as for reply2 and strayReply.
    Reply reply1;
    Reply reply2;
    Reply strayReply;
    int first = 1;      // of two boards that answer, the one that answers first
    QStringList routed; // broadcast addresses computed, in order
    QList<int> counts;  // discovery datagrams received by the stray receiver, board one, board two
    // What the dialog must hold after the scan: the addresses and names found, in list order, and
    // the combo box texts.
    QStringList ipaddr;
    QStringList eqname;
    QStringList list;
    bool waitsOut = true; // the scan takes its full 2 s (it could be made)
};

} // namespace

// Lets ScanCase and lists of replies travel through QTest's data columns.
Q_DECLARE_METATYPE(ScanCase)
Q_DECLARE_METATYPE(QList<Reply>)

class tst_discovery : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;

private slots:
    // Runs before any test slot, so every QSettings the code under test opens lands in m_config.
    void initTestCase() {
        registerIconResources();
        // The boards connected to last live in the program's settings file: one of this test's own.
        QVERIFY(m_config.isValid());
        // Settings land under this folder; recentBoards writes its settings file there.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    // The boards connected to last, as the settings file holds them: what could not come from a
    // board (an address that is none, a name with a control character) is left out, an address
    // is listed once, at most five are kept, and the board connected to goes first.
    void recentBoards() {
        {
            // Closed at the block's end, so the array is on disk before RecentBoards::load reads
            // the file.
            QSettings ini(m_config.filePath(QStringLiteral("xiaoche/xiaoche.ini")), QSettings::IniFormat);
            // Nine entries: the bad address, the name with a line feed and the second .21 are
            // dropped; the empty name is kept and shown as its address; .24, .25 and .26 make
            // five, so .27 is cut.
            const QList<QPair<QString, QString>> entries{
                {QStringLiteral("1号车"), QStringLiteral("192.168.1.21")},
                {QStringLiteral("坏地址"), QStringLiteral("192.168.1.21');alert(1);//")},
                {QStringLiteral("换行\n名字"), QStringLiteral("192.168.1.22")},
                {QStringLiteral("重复"), QStringLiteral("192.168.1.21")},
                {QString(), QStringLiteral("192.168.1.23")},
                {QStringLiteral("4号车"), QStringLiteral("192.168.1.24")},
                {QStringLiteral("5号车"), QStringLiteral("192.168.1.25")},
                {QStringLiteral("6号车"), QStringLiteral("192.168.1.26")},
                {QStringLiteral("7号车"), QStringLiteral("192.168.1.27")},
            };
            ini.beginWriteArray(QStringLiteral("recentBoards"), entries.size());
            for (int i = 0; i < entries.size(); ++i) {
                ini.setArrayIndex(i);
                ini.setValue(QStringLiteral("name"), entries.at(i).first);
                ini.setValue(QStringLiteral("address"), entries.at(i).second);
            }
            ini.endArray();
        }
        // Reads the file afresh on each call, so it shows what the file holds now.
        auto shown = [] {
            QStringList out;
            for (const BoardReply& b : RecentBoards::load())
                out << boardEntryText(b);
            return out;
        };
        QCOMPARE(shown(), (QStringList{"1号车 (192.168.1.21)", "192.168.1.23", "4号车 (192.168.1.24)",
                                       "5号车 (192.168.1.25)", "6号车 (192.168.1.26)"}));
        // Remembering a board already listed moves it to the front instead of adding it twice; the
        // others keep their order and the count stays five.
        RecentBoards::remember({QStringLiteral("5号车"), QStringLiteral("192.168.1.25")});
        QCOMPARE(shown(), (QStringList{"5号车 (192.168.1.25)", "1号车 (192.168.1.21)", "192.168.1.23",
                                       "4号车 (192.168.1.24)", "6号车 (192.168.1.26)"}));
        // With the file gone the list is simply empty.
        QFile::remove(m_config.filePath(QStringLiteral("xiaoche/xiaoche.ini")));
        QCOMPARE(shown(), QStringList());
    }

    void scan_data() {
        QTest::addColumn<ScanCase>("c");
        const QStringList none;
        const QStringList noDevice{QStringLiteral("没有设备")};
        const QString one = QStringLiteral("127.0.0.2");
        const QString two = QStringLiteral("127.0.0.3");

        QTest::newRow("192.168 addresses only, in order, duplicates kept, .255 broadcast")
            << ScanCase{{"10.0.0.5", "192.168.1.23", "fe80::1", "192.168.10.100", "172.16.1.1",
                         "192.168.1.23", "127.0.0.1", "192.168.7.9"},
                        {},
                        QByteArray("小车"),
                        {},
                        1,
                        {"192.168.1.255", "192.168.10.255", "192.168.1.255", "192.168.7.255"},
                        {1, 2, 1},
                        {two},
                        {"小车"},
                        {"小车 (127.0.0.3)"}};
        // Whichever answers first, the list is by name, numbers in names by their value.
        for (int first : {1, 2})
            QTest::addRow("two answer, board %d first: both, 2 before 10", first)
                << ScanCase{{"192.168.1.2", "192.168.10.2"},
                            QByteArray("10号车"),
                            QByteArray("2号车"),
                            {},
                            first,
                            {"192.168.1.255", "192.168.10.255"},
                            {0, 1, 1},
                            {two, one},
                            {"2号车", "10号车"},
                            {"2号车 (127.0.0.3)", "10号车 (127.0.0.2)"}};
        QTest::newRow("two of the same name: told apart by address")
            << ScanCase{{"192.168.10.2", "192.168.1.2"},
                        QByteArray("小车"),
                        QByteArray("小车"),
                        {},
                        2,
                        {"192.168.10.255", "192.168.1.255"},
                        {0, 1, 1},
                        {one, two},
                        {"小车", "小车"},
                        {"小车 (127.0.0.2)", "小车 (127.0.0.3)"}};
        // Two local addresses in one 192.168.1 range send two datagrams to the same broadcast;
        // board one answers both, yet is listed once.
        QTest::newRow("a board that answers twice is listed once")
            << ScanCase{{"192.168.1.2", "192.168.1.9"},
                        QByteArray("小车一号"),
                        {},
                        {},
                        1,
                        {"192.168.1.255", "192.168.1.255"},
                        {0, 2, 0},
                        {one},
                        {"小车一号"},
                        {"小车一号 (127.0.0.2)"}};
        // The stray answers from its own port, so only board one is listed though both got a
        // datagram.
        QTest::newRow("a datagram from another port is no reply")
            << ScanCase{{"192.168.7.9", "192.168.1.2"},
                        QByteArray("小车一号"),
                        {},
                        QByteArray("别的端口"),
                        1,
                        {"192.168.7.255", "192.168.1.255"},
                        {1, 1, 0},
                        {one},
                        {"小车一号"},
                        {"小车一号 (127.0.0.2)"}};
        // The stray's answer alone leaves the list with the noDevice entry.
        QTest::newRow("only a datagram from another port: no board") << ScanCase{
            {"192.168.7.9"}, {}, {}, QByteArray("别的端口"), 1, {"192.168.7.255"}, {1, 0, 0}, none, none,
            noDevice};
        QTest::newRow("no reply") << ScanCase{{"192.168.1.2"},   {},        {},   {},   1,
                                              {"192.168.1.255"}, {0, 1, 0}, none, none, noDevice};
        // No 192.168 address among these, so route is never called and nothing is sent, while the
        // scan still runs its full time.
        QTest::newRow("no 192.168 address: nothing sent")
            << ScanCase{{"10.0.0.5", "172.16.0.1", "::1", "127.0.0.1", "fe80::1"},
                        QByteArray("甲"),
                        {},
                        {},
                        1,
                        none,
                        {0, 0, 0},
                        none,
                        none,
                        noDevice};
        QTest::newRow("a refused send does not stop the others") << ScanCase{
            {"192.168.99.1", "192.168.1.2"},     QByteArray("甲"), {},    {},     1,
            {"192.168.99.255", "192.168.1.255"}, {0, 1, 0},        {one}, {"甲"}, {"甲 (127.0.0.2)"}};
        // Every send fails, so the scan ends without waiting its 2 s: waitsOut is false.
        QTest::newRow("every send refused: over at once") << ScanCase{
            {"192.168.99.1"}, {}, {}, {}, 1, {"192.168.99.255"}, {0, 0, 0}, none, none, noDevice, false};
    }

    void scan() {
        QFETCH(ScanCase, c);
        Boards boards;
        // setReply's second argument is the board that has to reply first; it is given only when
        // that board has a reply, else this one would wait for an answer that never comes.
        boards.one->setReply(c.reply1, c.first == 2 && c.reply2 ? boards.two.get() : nullptr);
        boards.two->setReply(c.reply2, c.first == 1 && c.reply1 ? boards.one.get() : nullptr);
        boards.stray.setReply(c.strayReply);
        ScriptedPrompts prompts;
        meconnect dialog(&prompts, boards.network(c.locals));

        // run() starts the scan without opening the dialog.
        const qint64 took = scanOnce(dialog, [&] { dialog.run(); });
        QVERIFY2(took >= 0, "the scan did not end");
        QVERIFY(!dialog.scanning());

        // Compared at once, as every route call is made by the time the scan ends.
        QCOMPARE(boards.routed, c.routed);
        // Datagrams may still be on their way on the loopback, so each count is waited for.
        QTRY_COMPARE(boards.stray.received().size(), c.counts.at(0));
        QTRY_COMPARE(boards.one->received().size(), c.counts.at(1));
        QTRY_COMPARE(boards.two->received().size(), c.counts.at(2));
        // Sender ports of all discovery datagrams; at most one distinct port means one socket sent
        // them all.
        QSet<quint16> senders;
        for (const UdpResponder* board : {&boards.stray, boards.one.get(), boards.two.get()})
            for (const UdpResponder::Datagram& d : board->received()) {
                QCOMPARE(d.payload, QByteArray("scanesp8266"));
                senders.insert(d.senderPort);
            }
        QVERIFY2(senders.size() <= 1, "the discovery datagrams of one scan come from one socket");
        // Every answer was sent before the scan ended, so each had its chance to be listed.
        QCOMPARE(boards.one->hasReplied(), c.reply1.has_value() && c.counts.at(1) > 0);
        QCOMPARE(boards.two->hasReplied(), c.reply2.has_value() && c.counts.at(2) > 0);
        QCOMPARE(boards.stray.hasReplied(), c.strayReply.has_value() && c.counts.at(0) > 0);

        // eqnum must be true exactly when some board was listed.
        QCOMPARE(dialog.ipaddr, c.ipaddr);
        QCOMPARE(dialog.eqname, c.eqname);
        QCOMPARE(dialog.eqnum, !c.ipaddr.isEmpty());
        QCOMPARE(items(dialog.comboBox), c.list);
        // 1900 ms leaves room for timer slack below the scan's 2 s.
        if (c.waitsOut)
            QVERIFY2(took >= 1900, qPrintable(QStringLiteral("gave up after %1 ms").arg(took)));
        // Even a scan that finds nothing asks no question.
        QVERIFY(prompts.asked.isEmpty());
    }

    // Only a reply that could be a board's name is listed: anything else on the network may answer
    // the broadcast, and what it says must not pass for a board in the pupil's list.
    void replyNames_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("listed");
        auto utf8 = [](const QString& s) { return s.toUtf8(); };
        // Not QString::fromUcs4, which takes U+FEFF for a byte order mark and drops it.
        auto ucs4 = [](uint code) {
            // Code points above U+FFFF need a surrogate pair, e.g. U+E0041 below becomes two
            // QChars.
            if (!QChar::requiresSurrogates(code))
                return QString(QChar(code));
            const QChar pair[] = {QChar(QChar::highSurrogate(code)), QChar(QChar::lowSurrogate(code))};
            return QString(pair, 2);
        };

        QTest::newRow("a name") << utf8("3号车") << true;
        QTest::newRow("spaces inside") << utf8("Car 7 号") << true;
        // Ten U+8F66 characters take 3 UTF-8 bytes each, 30, plus "ab": exactly 32 bytes, the
        // longest that is listed.
        QTest::newRow("32 bytes") << utf8(QString(10, QChar(0x8F66)) + "ab") << true;
        QTest::newRow("full-width digits") << utf8("３号车") << true;
        QTest::newRow("beyond the BMP") << utf8("🚗快车") << true;

        // Empty or blank names are refused, narrow, ideographic and no-break spaces alike.
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("a space") << QByteArray(" ") << false;
        QTest::newRow("only spaces, wide and narrow") << utf8(" \u3000\u00A0 ") << false;
        // One byte beyond the 32 that are allowed.
        QTest::newRow("33 bytes") << QByteArray(33, 'x') << false;
        // Eleven three-byte characters make 33 bytes, so the limit counts bytes, not characters.
        QTest::newRow("11 Chinese characters") << utf8(QString(11, QChar(0x8F66))) << false;
        QTest::newRow("1024 characters") << utf8(QString(1024, QChar(0x8F66))) << false;
        // 1401 bytes: a reply this long must not be listed at all, not even cut short.
        QTest::newRow("longer than the read buffer") << QByteArray(1401, 'x') << false;

        // Control characters, C0 and C1, DEL and the line and paragraph separators each refuse the
        // name wherever they stand.
        QTest::newRow("CR LF") << utf8("3号车\r\n") << false;
        QTest::newRow("line feed inside") << utf8("3号\n车") << false;
        QTest::newRow("NUL") << QByteArray("3\0car", 5) << false;
        QTest::newRow("tab") << utf8("3号\t车") << false;
        QTest::newRow("escape") << utf8("\x1b[31m3号车") << false;
        QTest::newRow("DEL") << utf8("3号车\x7f") << false;
        QTest::newRow("C1 next line") << utf8("3号车\u0085") << false;
        QTest::newRow("C1 control sequence introducer") << utf8("\u009B31m3号车") << false;
        QTest::newRow("line separator") << utf8("3号\u2028车") << false;
        QTest::newRow("paragraph separator") << utf8("3号\u2029车") << false;

        // Turned round by a right-to-left override, "车号3" looks like "3号车", and the address
        // after it in the list is turned round too.
        QTest::newRow("right-to-left override") << utf8("\u202E车号3") << false;
        // Each direction control is added after the name, where it would turn round the address
        // shown after it.
        for (uint code : {0x202Au, 0x202Bu, 0x202Cu, 0x202Du, 0x2066u, 0x2067u, 0x2068u, 0x2069u, 0x200Eu,
                          0x200Fu, 0x061Cu})
            QTest::addRow("bidi control U+%04X", code) << utf8("3号车" + ucs4(code)) << false;
        // Each invisible character sits inside the name, where it would make two names that look
        // alike differ.
        for (uint code : {0x200Bu, 0x200Cu, 0x200Du, 0x2060u, 0xFEFFu, 0x00ADu, 0x034Fu, 0x3164u, 0xFE0Fu,
                          0xE0041u, 0x180Eu})
            QTest::addRow("invisible U+%04X", code) << utf8("3号" + ucs4(code) + "车") << false;

        // A leading byte order mark is refused, not stripped.
        QTest::newRow("byte order mark in front") << QByteArray("\xef\xbb\xbf"
                                                                "3号车")
                                                  << false;
        // Malformed UTF-8 of each kind: bad, cut, lone or overlong bytes, surrogate halves and
        // code points beyond U+10FFFF.
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe") << false;
        QTest::newRow("a bad byte among good ones") << QByteArray("3\xe5\x8f\xb7\xff\xe8\xbd\xa6") << false;
        QTest::newRow("cut inside a character") << QByteArray("3\xe5\x8f") << false;
        QTest::newRow("continuation byte alone") << QByteArray("\x80\x33") << false;
        QTest::newRow("overlong '/' in two bytes") << QByteArray("3\xc0\xaf") << false;
        QTest::newRow("overlong '/' in three bytes") << QByteArray("3\xe0\x80\xaf") << false;
        QTest::newRow("overlong in four bytes") << QByteArray("3\xf0\x82\x82\xac") << false;
        QTest::newRow("surrogate half") << QByteArray("3\xed\xa0\x80") << false;
        QTest::newRow("surrogate pair as two halves") << QByteArray("\xed\xa0\xbd\xed\xba\x97") << false;
        QTest::newRow("beyond U+10FFFF") << QByteArray("3\xf4\x90\x80\x80") << false;
    }

    // Board one answers with the row's reply, then board two with a plain name: once board two is
    // listed, board one's reply has been read.
    void replyNames() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, listed);
        Boards boards;
        boards.one->setReply(reply);
        // Board two answers only after board one, so once it is listed board one's reply has been
        // handled.
        boards.two->setReply(QByteArray("对照车"), boards.one.get());
        // BoardScan on its own, without the dialog, so the list can be read while the scan still
        // runs.
        BoardScan scan(boards.network({QStringLiteral("192.168.1.2"), QStringLiteral("192.168.10.2")}));
        QStringList seen;
        // Rebuilt from scan.boards() on each boardFound, so seen is always the latest whole list.
        auto look = [&] {
            seen.clear();
            for (const BoardReply& b : scan.boards())
                seen << b.address + '=' + b.name;
        };
        connect(&scan, &BoardScan::boardFound, this, look);
        scan.start();
        const QString control = QStringLiteral("127.0.0.3=对照车");
        // Waits until the control board is listed; the message shows what was listed by then.
        QTRY_VERIFY2(seen.contains(control), qPrintable(seen.join(" | ")));
        // Still running: the list is checked during the scan, not after its end.
        QVERIFY(scan.isRunning());
        QStringList expected;
        if (listed)
            expected << QStringLiteral("127.0.0.2=") + QString::fromUtf8(reply);
        expected << control;
        QCOMPARE(seen, expected);
    }

    // The order a pupil reads the list in.
    void boardOrder_data() {
        QTest::addColumn<QStringList>("given"); // "name@address"
        QTest::addColumn<QStringList>("sorted");
        // By value: 1 < 2 < 10, though "10" comes first as text.
        QTest::newRow("numbers by value")
            << QStringList{"10号车@192.168.1.5", "2号车@192.168.1.6", "1号车@192.168.1.7"}
            << QStringList{"1号车 (192.168.1.7)", "2号车 (192.168.1.6)", "10号车 (192.168.1.5)"};
        QTest::newRow("same name by address, .9 before .10")
            << QStringList{"小车@192.168.1.10", "小车@192.168.1.9", "小车@192.168.0.200"}
            << QStringList{"小车 (192.168.0.200)", "小车 (192.168.1.9)", "小车 (192.168.1.10)"};
        // Case is ignored and numbers go by value: "car" is shortest, then "Car 9", then "car
        // 010", as 9 < 10.
        QTest::newRow("leading zeros and letters")
            << QStringList{"car 010@192.168.1.2", "Car 9@192.168.1.3", "car@192.168.1.4"}
            << QStringList{"car (192.168.1.4)", "Car 9 (192.168.1.3)", "car 010 (192.168.1.2)"};
        QTest::newRow("no name: shown and sorted as its address")
            << QStringList{"@192.168.1.20", "3号车@192.168.1.8", "@192.168.1.3"}
            << QStringList{"3号车 (192.168.1.8)", "192.168.1.3", "192.168.1.20"};
        // Full-width digits compare by value too: 3 before 12.
        QTest::newRow("full-width digits count as numbers")
            << QStringList{"１２号车@192.168.1.2", "３号车@192.168.1.3"}
            << QStringList{"３号车 (192.168.1.3)", "１２号车 (192.168.1.2)"};
    }

    void boardOrder() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, sorted);
        QList<BoardReply> boards;
        for (const QString& g : given)
            boards << BoardReply{g.section('@', 0, 0), g.section('@', 1)};
        sortBoards(boards);
        QStringList shown;
        for (const BoardReply& b : boards)
            shown << boardEntryText(b);
        QCOMPARE(shown, sorted);
    }

    // While the 2 s run the event loop goes on: the dialog counts the boards as they answer, and
    // nothing can start a second scan or connect to a half-known list.
    void countsWhileScanning() {
        Boards boards;
        boards.one->setReply(QByteArray("小车一号"));
        boards.two->setReply(QByteArray("小车二号"));
        // Board two's answer is held back until hold(false), so the count stops at one.
        boards.two->hold(true);
        ScriptedPrompts prompts;
        meconnect dialog(&prompts,
                         boards.network({QStringLiteral("192.168.1.2"), QStringLiteral("192.168.10.2")}));
        dialog.openw();
        QSignalSpy ended(&dialog, &meconnect::scanFinished);
        bool ticked = false;
        // Runs only if the event loop turns during the scan, which shows the click did not block.
        QTimer::singleShot(0, &dialog, [&] { ticked = true; });

        dialog.scanwifi->click();
        QVERIFY(dialog.scanning());
        QCOMPARE(dialog.label->text(), QStringLiteral("搜索中......"));
        QCOMPARE(dialog.lineEdit->text(), QStringLiteral("已有 0 台设备应答"));
        // The count in the field grows as boards answer, while the scan still runs.
        QTRY_COMPARE(dialog.lineEdit->text(), QStringLiteral("已有 1 台设备应答"));
        QVERIFY(ticked);
        QVERIFY(dialog.scanning());
        QVERIFY(!dialog.connectwifi->isEnabled());
        QVERIFY(!dialog.scanwifi->isEnabled());
        QVERIFY(dialog.lineEdit->isReadOnly());
        // Nothing is listed before the scan ends.
        QCOMPARE(dialog.comboBox->count(), 0);

        // Search again, or the Connect action opening the dialog again, leaves the scan alone.
        dialog.sscanwifi();
        dialog.openw();
        QCOMPARE(dialog.label->text(), QStringLiteral("搜索中......"));
        QCOMPARE(boards.one->received().size(), 1);

        boards.two->hold(false);
        // Releasing board two brings the count to two before the single scanFinished.
        QTRY_COMPARE(dialog.lineEdit->text(), QStringLiteral("已有 2 台设备应答"));
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(items(dialog.comboBox), (QStringList{QStringLiteral("小车一号 (127.0.0.2)"),
                                                      QStringLiteral("小车二号 (127.0.0.3)")}));
        // After the scan the field shows the first entry's address.
        QCOMPARE(dialog.lineEdit->text(), QStringLiteral("127.0.0.2"));
        QVERIFY(!dialog.lineEdit->isReadOnly());
        QVERIFY(dialog.connectwifi->isEnabled() && dialog.scanwifi->isEnabled());
        // Still one datagram each: no second scan was started.
        QCOMPARE(boards.one->received().size(), 1);
        QCOMPARE(boards.two->received().size(), 1);
    }

    // The address field follows the entry the user picks, and the pick survives closing the
    // dialog and a new search, as long as that board is still there.
    void chosenBoardStaysChosen() {
        Boards boards;
        boards.one->setReply(QByteArray("甲车"));
        boards.two->setReply(QByteArray("乙车"));
        ScriptedPrompts prompts;
        meconnect dialog(&prompts,
                         boards.network({QStringLiteral("192.168.1.2"), QStringLiteral("192.168.10.2")}));
        dialog.openw();
        QVERIFY(scanOnce(dialog, [&] { dialog.scanwifi->click(); }) >= 0);
        QCOMPARE(dialog.ipaddr.size(), 2);
        const int second = 1;
        const QString picked = dialog.ipaddr.at(second);
        // Picking an entry fills the field with its address and changes the label.
        dialog.comboBox->setCurrentIndex(second);
        QCOMPARE(dialog.lineEdit->text(), picked);
        QCOMPARE(dialog.label->text(), QStringLiteral("设备地址是："));

        // Closing and reopening keeps the pick and the field.
        dialog.close();
        dialog.openw();
        QCOMPARE(dialog.comboBox->currentIndex(), second);
        QCOMPARE(dialog.lineEdit->text(), picked);

        // A new search finds the same boards, so the same entry stays picked.
        QVERIFY(scanOnce(dialog, [&] { dialog.scanwifi->click(); }) >= 0);
        QCOMPARE(dialog.comboBox->currentIndex(), second);
        QCOMPARE(dialog.lineEdit->text(), picked);
        QSignalSpy emitted(&dialog, &meconnect::dialogSignel);
        dialog.connectwifi->click();
        QCOMPARE(emitted.size(), 1);
        // Connect emits 1 with the picked address.
        QCOMPARE(emitted.at(0), (QVariantList{1, picked}));
    }

    // Enter takes the address in the field, wherever the focus is but on another button.
    void enterConnects_data() {
        QTest::addColumn<QString>("focus");
        QTest::newRow("in the address field") << "lineEdit";
        QTest::newRow("on the device list") << "comboBox";
        QTest::newRow("on the search button") << "scanwifi";
    }

    void enterConnects() {
        QFETCH(QString, focus);
        Boards boards;
        ScriptedPrompts prompts;
        // No local addresses: were Enter to start a scan, nothing would be sent.
        meconnect dialog(&prompts, boards.network({}));
        dialog.openw();
        QSignalSpy emitted(&dialog, &meconnect::dialogSignel);
        QSignalSpy ended(&dialog, &meconnect::scanFinished);
        dialog.lineEdit->setText(QStringLiteral("127.0.0.1"));
        auto* target = dialog.findChild<QWidget*>(focus);
        QVERIFY(target);
        // Return goes to the chosen widget; even on the Search button it connects instead of
        // searching.
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(emitted.size(), 1);
        QCOMPARE(emitted.at(0), (QVariantList{1, QStringLiteral("127.0.0.1")}));
        QVERIFY(!dialog.scanning());
        QCOMPARE(ended.size(), 0);
        QTRY_COMPARE(boards.connects.payloads(), QList<QByteArray>{"connect"});
    }

    // Search pressed, then Enter once the boards are listed: the found board is connected, not
    // the dialog cancelled by a focus that moved on to Cancel while Search was disabled.
    void enterAfterSearchConnects() {
        Boards boards;
        boards.one->setReply(QByteArray("小车一号"));
        ScriptedPrompts prompts;
        meconnect dialog(&prompts, boards.network({QStringLiteral("192.168.1.2")}));
        dialog.openw();
        dialog.activateWindow();
        // The window must be active so that focus and key presses act as for a real user.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.scanwifi->setFocus();
        QTRY_VERIFY(dialog.scanwifi->hasFocus());
        // Space presses the focused Search button, the way a keyboard user starts the scan.
        QVERIFY(scanOnce(dialog, [&] { QTest::keyClick(dialog.scanwifi, Qt::Key_Space); }) >= 0);
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QVERIFY2(focused != dialog.closed, "the focus went to Cancel");
        QSignalSpy emitted(&dialog, &meconnect::dialogSignel);
        // Return goes to whatever holds the focus once the scan is over.
        QTest::keyClick(focused, Qt::Key_Return);
        QCOMPARE(emitted.size(), 1);
        QCOMPARE(emitted.at(0), (QVariantList{1, QStringLiteral("127.0.0.2")}));
    }

    void formSettings_data() {
        QTest::addColumn<QString>("name");
        // A null rectangle marks the three buttons, which the layout places.
        QTest::addColumn<QRect>("geometry"); // null: placed by the layout
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("styleSheet");
        QTest::addColumn<QString>("toolTip");
        const QString tip =
            QStringLiteral("<html><head/><body><p>输入设备的IP地址，样式例如：192.168.4.1</p></body></html>");
        QTest::newRow("comboBox") << "comboBox" << QRect(40, 40, 301, 31) << ""
                                  << ""
                                  << "";
        QTest::newRow("label") << "label" << QRect(40, 86, 111, 21) << "设备地址:"
                               << ""
                               << "";
        QTest::newRow("lineEdit") << "lineEdit" << QRect(160, 80, 181, 31) << ""
                                  << "" << tip;
        QTest::newRow("layoutWidget") << "layoutWidget" << QRect(40, 130, 301, 25) << ""
                                      << ""
                                      << "";
        // Style sheets are compared as exact text, trailing newline included.
        QTest::newRow("scanwifi") << "scanwifi" << QRect() << "搜索设备"
                                  << "selection-background-color: rgb(0, 85, 255);\n"
                                  << "";
        QTest::newRow("connectwifi") << "connectwifi" << QRect() << "连接"
                                     << ""
                                     << "";
        QTest::newRow("closed") << "closed" << QRect() << "取消"
                                << "selection-background-color: rgb(0, 0, 255);"
                                << "";
    }

    void formSettings() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(QString, styleSheet);
        QFETCH(QString, toolTip);
        ScriptedPrompts prompts;
        meconnect dialog(&prompts);
        auto* widget = dialog.findChild<QWidget*>(name);
        QVERIFY(widget);
        // Buttons in the layout skip the geometry check.
        if (!geometry.isNull())
            QCOMPARE(widget->geometry(), geometry);
        // The combo box and layoutWidget have no text property; the invalid QVariant becomes an
        // empty string, matching their empty text.
        QCOMPARE(widget->property("text").toString(), text);
        QCOMPARE(widget->styleSheet(), styleSheet);
        QCOMPARE(widget->toolTip(), toolTip);
    }

    void dialogSettings() {
        ScriptedPrompts prompts;
        meconnect dialog(&prompts);
        QCOMPARE(dialog.objectName(), QStringLiteral("Form"));
        // Minimum and maximum equal the size: the dialog cannot be resized.
        QCOMPARE(dialog.size(), QSize(366, 199));
        QCOMPARE(dialog.minimumSize(), QSize(366, 199));
        QCOMPARE(dialog.maximumSize(), QSize(366, 199));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("设备连接"));
        // The window icon offers a single 46 by 46 image.
        QCOMPARE(dialog.windowIcon().availableSizes(), QList<QSize>{QSize(46, 46)});
        // A top-level window with no parent.
        QVERIFY(!dialog.parentWidget());
        QCOMPARE(dialog.label->font().family(), QStringLiteral("AcadEref"));
        QCOMPARE(dialog.label->font().pointSize(), 12);
        QCOMPARE(dialog.horizontalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
        // Exactly three items, Search, Connect and Cancel, in that order.
        QCOMPARE(dialog.horizontalLayout->count(), 3);
        const QList<QWidget*> row{dialog.scanwifi, dialog.connectwifi, dialog.closed};
        for (int i = 0; i < row.size(); ++i)
            QCOMPARE(dialog.horizontalLayout->itemAt(i)->widget(), row.at(i));
        QVERIFY(!dialog.lineEdit->isReadOnly());
        QVERIFY(dialog.ipaddr.isEmpty() && dialog.eqname.isEmpty() && !dialog.eqnum);

        // Each of the six texts must pass through the "Form" context to get marked.
        MarkingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        dialog.retranslateUi(&dialog);
        // Removed before reading, so no later test sees marked texts; the texts already set keep
        // the mark.
        QCoreApplication::removeTranslator(&translator);
        for (const QString& shown :
             {dialog.windowTitle(), dialog.label->text(), dialog.lineEdit->toolTip(), dialog.scanwifi->text(),
              dialog.connectwifi->text(), dialog.closed->text()})
            QVERIFY2(shown.startsWith(QStringLiteral("译:")), qPrintable(shown));
    }

    void firstOpening() {
        ScriptedPrompts prompts;
        meconnect dialog(&prompts);
        dialog.openw();
        QVERIFY(dialog.isVisible());
        // Shown without being modal, so the main window stays usable.
        QVERIFY(!dialog.isModal());
        QCOMPARE(dialog.comboBox->count(), 0);
        QCOMPARE(dialog.lineEdit->text(), QString());
        QCOMPARE(dialog.label->text(), QStringLiteral("设备地址:"));
    }

    // Scans one after another (each reply or none), then closing and opening again.
    void scanThenReopen_data() {
        QTest::addColumn<QList<Reply>>("replies");
        QTest::addColumn<QStringList>("listAfterScan");
        QTest::addColumn<QString>("fieldAfterScan");
        QTest::addColumn<QStringList>("listAfterReopen");
        QTest::addColumn<QString>("fieldAfterReopen");
        const Reply none;
        const QString addr = QStringLiteral("127.0.0.2");
        const QString entry1 = QStringLiteral("小车一号 (127.0.0.2)");
        const QString entry2 = QStringLiteral("小车二号 (127.0.0.2)");
        QTest::newRow("a board answers") << QList<Reply>{QByteArray("小车一号")} << QStringList{entry1}
                                         << addr << QStringList{entry1} << addr;
        // Nothing answers: the list shows the noDevice entry and the field a message, and both are
        // cleared when the dialog opens again.
        QTest::newRow("nothing answers")
            << QList<Reply>{none} << QStringList{"没有设备"} << "没有搜索到设备" << QStringList() << "";
        QTest::newRow("nothing answers after a board did")
            << QList<Reply>{QByteArray("小车一号"), none} << QStringList{"没有设备"} << "没有搜索到设备"
            << QStringList() << "";
        // A later scan replaces the earlier result, whatever that was.
        QTest::newRow("a board answers after nothing did")
            << QList<Reply>{none, QByteArray("小车二号")} << QStringList{entry2} << addr
            << QStringList{entry2} << addr;
    }

    void scanThenReopen() {
        QFETCH(QList<Reply>, replies);
        QFETCH(QStringList, listAfterScan);
        QFETCH(QString, fieldAfterScan);
        QFETCH(QStringList, listAfterReopen);
        QFETCH(QString, fieldAfterReopen);
        Boards boards;
        ScriptedPrompts prompts;
        // Set once the dialog exists; the callback runs only during a scan, after that.
        meconnect* self = nullptr;
        QStringList duringScan;
        // Records, mid-scan, whether Connect is enabled, the label and the list size.
        const auto net = boards.network({QStringLiteral("192.168.1.2")}, [&] {
            duringScan << QStringLiteral("%1 %2 %3")
                              .arg(self->connectwifi->isEnabled())
                              .arg(self->label->text())
                              .arg(self->comboBox->count());
        });
        meconnect dialog(&prompts, net);
        self = &dialog;
        dialog.openw();
        for (const Reply& reply : replies) {
            // The reply is set anew before each scan.
            boards.one->setReply(reply);
            QVERIFY(scanOnce(dialog, [&] { dialog.scanwifi->click(); }) >= 0);
            // During each scan Connect was off, the label showed the search and the list was
            // empty; it is on again once the scan ends.
            QCOMPARE(duringScan.takeLast(), QStringLiteral("0 搜索中...... 0"));
            QVERIFY(dialog.connectwifi->isEnabled());
        }
        QCOMPARE(items(dialog.comboBox), listAfterScan);
        QCOMPARE(dialog.lineEdit->text(), fieldAfterScan);
        // The label after a scan differs from the one after reopening.
        QCOMPARE(dialog.label->text(), QStringLiteral("设备地址："));
        QCOMPARE(dialog.eqnum, replies.last().has_value());
        QCOMPARE(dialog.ipaddr, replies.last() ? QStringList{"127.0.0.2"} : QStringList());

        dialog.close();
        QVERIFY(!dialog.isVisible());
        dialog.openw();
        QVERIFY(dialog.isVisible());
        QCOMPARE(items(dialog.comboBox), listAfterReopen);
        QCOMPARE(dialog.lineEdit->text(), fieldAfterReopen);
        QCOMPARE(dialog.label->text(), QStringLiteral("设备地址是："));
        // One discovery datagram per scan.
        QCOMPARE(boards.one->received().size(), replies.size());
        QVERIFY(prompts.asked.isEmpty());
    }

    void connectToTypedAddress_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // Accepted: IPv4 and IPv6 addresses and a host name; refused: empty text, the no-device
        // message, text with quotes and a call after an address, a link, a trailing space and
        // malformed addresses.
        QTest::newRow("IPv4 address") << "127.0.0.1" << true;
        QTest::newRow("IPv6 address") << "::1" << true;
        QTest::newRow("host name") << "localhost" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no device found") << "没有搜索到设备" << false;
        QTest::newRow("script text") << "127.0.0.1');alert(1);//" << false;
        QTest::newRow("link address") << "ws://127.0.0.1:8266/" << false;
        QTest::newRow("trailing space") << "127.0.0.1 " << false;
        QTest::newRow("address cut short") << "192.168.1" << false;
        QTest::newRow("octet out of range") << "127.0.0.256" << false;
    }

    void connectToTypedAddress() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        Boards boards;
        // NoticeParents also records each notice's parent.
        NoticeParents prompts;
        meconnect dialog(&prompts, boards.network({}));
        dialog.openw();
        QSignalSpy emitted(&dialog, &meconnect::dialogSignel);
        QList<bool> shownWhenEmitted;
        // Visibility at emission: the signal comes while the dialog is still shown.
        connect(&dialog, &meconnect::dialogSignel, this, [&] { shownWhenEmitted << dialog.isVisible(); });

        dialog.lineEdit->setText(text);
        dialog.connectwifi->click();
        // A host name is looked up in the background: the outcome comes later.
        QTRY_VERIFY(emitted.size() + prompts.inner.asked.size() > 0);
        // The lookup is over once an outcome has come.
        QVERIFY(!dialog.lookingUp());
        // Whatever was sent reached the receiver before this marker does.
        QUdpSocket().writeDatagram("marker", QHostAddress::LocalHost, boards.connects.port());
        QTRY_VERIFY(boards.connects.payloads().contains("marker"));

        if (accepted) {
            // The connect datagram went before the marker.
            QCOMPARE(boards.connects.payloads(), (QList<QByteArray>{"connect", "marker"}));
            QCOMPARE(emitted.size(), 1);
            QCOMPARE(emitted.at(0), (QVariantList{1, text}));
            QCOMPARE(shownWhenEmitted, QList<bool>{true});
            QVERIFY(!dialog.isVisible());
            QVERIFY(prompts.inner.asked.isEmpty());
        } else {
            QCOMPARE(boards.connects.payloads(), QList<QByteArray>{"marker"});
            QCOMPARE(emitted.size(), 0);
            QVERIFY(dialog.isVisible());
            QCOMPARE(prompts.inner.asked.size(), 1);
            QCOMPARE(prompts.inner.asked.at(0).kind, ScriptedPrompts::Kind::Notice);
            QCOMPARE(prompts.inner.asked.at(0).title, QStringLiteral("提示"));
            QCOMPARE(prompts.inner.asked.at(0).text, QStringLiteral("地址错误！"));
            // The notice was opened over the dialog.
            QCOMPARE(prompts.parents, QList<QWidget*>{&dialog});
        }
    }

    // A typed dotted address is read as decimal whatever its leading zeros: the connect datagram
    // goes to that address, and the field and the address handed on show it in its plain form.
    void typedAddressIsDecimal_data() {
        QTest::addColumn<QString>("text");
        // Each row: text typed, then the plain address expected, or empty when refused.
        QTest::addColumn<QString>("address"); // empty: refused
        QTest::newRow("plain") << "127.0.0.9"
                               << "127.0.0.9";
        // "010" is ten, not eight.
        QTest::newRow("leading zero, octal-looking") << "127.0.0.010"
                                                     << "127.0.0.10";
        // "088" would be no number at all in octal; it is 88.
        QTest::newRow("leading zeros, not octal at all") << "127.000.088.002"
                                                         << "127.0.88.2";
        // "0200" is 200: zeros in front do not count as digits.
        QTest::newRow("more leading zeros than digits") << "127.0.01.0200"
                                                        << "127.0.1.200";
        QTest::newRow("part over 255") << "127.0.0.256"
                                       << "";
        // "0256" is 256 and over 255.
        QTest::newRow("part over 255 behind a zero") << "127.0.0.0256"
                                                     << "";
        // Four digits are refused, even as 1000.
        QTest::newRow("four digits") << "127.0.0.1000"
                                     << "";
        // Five parts are refused.
        QTest::newRow("five parts") << "127.0.0.0.1"
                                    << "";
    }

    void typedAddressIsDecimal() {
        QFETCH(QString, text);
        QFETCH(QString, address);
        // A receiver on the very address the datagram must reach; the route keeps the address.
        std::unique_ptr<UdpResponder> board;
        if (!address.isEmpty()) {
            // Bound on the very address the datagram must reach.
            board = std::make_unique<UdpResponder>(QHostAddress(address));
            QVERIFY(board->port());
        }
        // Port 9 for refused rows, where route must never be called.
        const quint16 port = board ? board->port() : 9;
        QStringList routed;
        DiscoveryNetwork net;
        net.localAddresses = [] { return QStringList(); };
        // Keeps the address and records it, so the test sees the address the dialog computed.
        net.route = [&routed, port](const QHostAddress& a) -> DatagramTarget {
            routed << a.toString();
            return {a, port};
        };
        ScriptedPrompts prompts;
        meconnect dialog(&prompts, net);
        dialog.openw();
        QSignalSpy emitted(&dialog, &meconnect::dialogSignel);
        dialog.lineEdit->setText(text);
        dialog.connectwifi->click();
        if (address.isEmpty()) {
            QCOMPARE(prompts.texts(ScriptedPrompts::Kind::Notice), QStringList{QStringLiteral("地址错误！")});
            QCOMPARE(emitted.size(), 0);
            QCOMPARE(routed, QStringList());
            return;
        }
        QCOMPARE(routed, QStringList{address});
        QTRY_COMPARE(board->payloads(), QList<QByteArray>{"connect"});
        QCOMPARE(emitted.size(), 1);
        QCOMPARE(emitted.at(0), (QVariantList{1, address}));
        // The field is rewritten in the plain form.
        QCOMPARE(dialog.lineEdit->text(), address);
        QVERIFY(prompts.asked.isEmpty());
    }

    void connectToFoundBoard() {
        Boards boards;
        boards.one->setReply(QByteArray("小车一号"));
        ScriptedPrompts prompts;
        meconnect dialog(&prompts, boards.network({QStringLiteral("192.168.1.2")}));
        dialog.openw();
        QVERIFY(scanOnce(dialog, [&] { dialog.scanwifi->click(); }) >= 0);
        QSignalSpy emitted(&dialog, &meconnect::dialogSignel);
        // The found board is sent "connect" on its own address: the route keeps it, on our port.
        dialog.connectwifi->click();
        // Arrives on connects through the route's fallback.
        QTRY_COMPARE(boards.connects.payloads(), QList<QByteArray>{"connect"});
        QCOMPARE(emitted.size(), 1);
        QCOMPARE(emitted.at(0), (QVariantList{1, QStringLiteral("127.0.0.2")}));
    }

    void cancelAndClose_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("Cancel emits 0 with the empty text") << true;
        QTest::newRow("the window's close button emits nothing") << false;
    }

    void cancelAndClose() {
        QFETCH(bool, cancel);
        ScriptedPrompts prompts;
        meconnect dialog(&prompts);
        dialog.openw();
        QSignalSpy emitted(&dialog, &meconnect::dialogSignel);
        if (cancel)
            dialog.closed->click();
        else
            dialog.close();
        QVERIFY(!dialog.isVisible());
        // Cancel emits once with 0 and empty text; the close button emits nothing.
        QCOMPARE(emitted.size(), cancel ? 1 : 0);
        if (cancel) {
            QCOMPARE(emitted.at(0).at(0).toInt(), 0);
            QVERIFY(emitted.at(0).at(1).toString().isEmpty());
        }
        QVERIFY(prompts.asked.isEmpty());
    }
};

// QTEST_MAIN makes a QApplication here, as the dialog under test is a widget.
QTEST_MAIN(tst_discovery)
#include "tst_discovery.moc"
