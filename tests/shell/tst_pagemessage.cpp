// The page messages as the host takes them apart, against the list the pages send from.

#include "pagemessage.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <optional>

// Registers std::optional<PageMessage> with Qt's meta-type system so a QTest data column can hold
// it. A row with no value stands for text that must not parse as any message.
Q_DECLARE_METATYPE(std::optional<PageMessage>)

class tst_pagemessage : public QObject {
    Q_OBJECT

private slots:
    // The pages refuse to send any text outside their list, so the two lists must be the same.
    void agreesWithThePagesList() {
        // REPO_ROOT is joined to the path by the preprocessor as adjacent string literals, so the
        // test reads the pages' own source file and not a copy of the list.
        QFile source(QStringLiteral(REPO_ROOT "/pages/src/common/hostbridge.js"));
        QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.fileName()));
        const QString code = QString::fromUtf8(source.readAll());
        // Captures everything between the brackets of PAGE_MESSAGES = Object.freeze([ ... ]), with
        // any spacing around the "=". Since [^\]]* stops at the first ']', the capture ends at the
        // first closing bracket after the opening one.
        const QRegularExpressionMatch list =
            QRegularExpression(QStringLiteral("PAGE_MESSAGES\\s*=\\s*Object\\.freeze\\(\\[([^\\]]*)\\]\\)"))
                .match(code);
        QVERIFY2(list.hasMatch(), "hostbridge.js has no PAGE_MESSAGES list");
        QStringList pages;
        // Matches one quoted string without a backslash or its own quote inside. Group 1 holds a
        // single-quoted text and group 2 a double-quoted one, so the list 'runcode', "小车忙" yields
        // the two entries runcode and 小车忙.
        const QRegularExpression literal(QStringLiteral("'([^'\\\\]*)'|\"([^\"\\\\]*)\""));
        for (auto it = literal.globalMatch(list.captured(1)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // capturedStart(1) is -1 when the double-quoted alternative matched, and then the text
            // is taken from group 2.
            pages << (m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2));
        }
        // QCOMPARE on string lists checks both the order and the count, so the host's list must
        // follow the pages' list entry by entry.
        QCOMPARE(PageMessages::texts(), pages);
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<PageMessage>>("message");
        // The expected value for every row below whose text is not a message.
        const std::optional<PageMessage> none;
        QTest::newRow("connected") << QStringLiteral("设备连接成功") << std::optional(PageMessage::Connected);
        QTest::newRow("disconnected")
            << QStringLiteral("设备连接断开") << std::optional(PageMessage::Disconnected);
        QTest::newRow("stored") << QStringLiteral("下载成功") << std::optional(PageMessage::Stored);
        QTest::newRow("store failed")
            << QStringLiteral("下载失败") << std::optional(PageMessage::StoreFailed);
        QTest::newRow("run") << QStringLiteral("runcode") << std::optional(PageMessage::RunCode);
        QTest::newRow("code changed")
            << QStringLiteral("代码变化") << std::optional(PageMessage::CodeChanged);
        QTest::newRow("run ended") << QStringLiteral("程序运行结束") << std::optional(PageMessage::RunEnded);
        QTest::newRow("logged in") << QStringLiteral("登录成功") << std::optional(PageMessage::LoggedIn);
        QTest::newRow("timed out") << QStringLiteral("连接超时") << std::optional(PageMessage::TimedOut);
        QTest::newRow("board busy") << QStringLiteral("小车忙") << std::optional(PageMessage::BoardBusy);
        // Whole and exact: nothing else is a message.
        QTest::newRow("trailing space") << QStringLiteral("下载成功 ") << none;
        QTest::newRow("line feed") << QStringLiteral("设备连接成功\n") << none;
        QTest::newRow("other case") << QStringLiteral("Runcode") << none;
        QTest::newRow("a part") << QStringLiteral("设备连接") << none;
        QTest::newRow("the board's words") << QStringLiteral("设备已断开") << none;
        // A null QString, as well as the near misses above, must come back as no message.
        QTest::newRow("empty") << QString() << none;
    }

    void parse() {
        QFETCH(QString, text);
        QFETCH(std::optional<PageMessage>, message);
        QCOMPARE(PageMessages::parse(text), message);
        // For each message, text() must give back exactly the string it was parsed from, so parse
        // and text undo each other on every listed message.
        if (message)
            QCOMPARE(PageMessages::text(*message), text);
    }
};

QTEST_GUILESS_MAIN(tst_pagemessage)
#include "tst_pagemessage.moc"
