// The board's own settings as the program reads them (the board's file over the defaults of
// wificonfig.py, by the firmware's rules), the settings it refuses before writing, the file it
// writes, and the dialog that shows them.

#include "boardsettings.h"
#include "boardsettingsdialog.h"
#include "scriptedprompts.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using Kind = ScriptedPrompts::Kind;

BoardSettings make(const QString& name, const QString& ssid, const QString& password, const QString& apSsid,
                   const QString& apPassword) {
    BoardSettings s;
    s.name = name;
    s.ssid = ssid;
    s.password = password;
    s.apSsid = apSsid;
    s.apPassword = apPassword;
    return s;
}

const BoardSettings kDefaults = make("星火小车", "MyWiFi", "MyWiFiPassword", "Zentaro-Car", "12345678");

} // namespace

Q_DECLARE_METATYPE(BoardSettings)

class tst_boardsettings : public QObject {
    Q_OBJECT

private slots:
    // The project's own wificonfig.py gives all five defaults.
    void firmwareDefaults() {
        QFile f(QStringLiteral(REPO_ROOT "/firmware/wificonfig.py"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const std::optional<BoardSettings> d = BoardSettings::fromDefaults(QString::fromUtf8(f.readAll()));
        QVERIFY(d);
        QVERIFY2(d->problem().isEmpty(), qPrintable(d->problem()));
        QCOMPARE(d->name, QStringLiteral("星火小车"));
    }

    // Each row gives the text of a defaults file, whether fromDefaults accepts it, and the name
    // and password it should yield; rest supplies the other three keys, so a row varies only
    // BOARD_NAME and PASSWORD.
    void defaults_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        const QString rest = "SSID = \"MyWiFi\"\nAP_SSID = 'Car'\nAP_PASSWORD = \"12345678\"\n";
        QTest::newRow("plain") << rest + "BOARD_NAME = \"星火小车\"\nPASSWORD = \"pw\"\n"
                               << true << "星火小车"
                               << "pw";
        // Single quotes are read like double quotes, a trailing # comment is ignored, and an empty
        // string is an accepted password.
        QTest::newRow("single quotes, comment after") << rest + "BOARD_NAME = '二号' # 名字\nPASSWORD = ''\n"
                                                      << true << "二号"
                                                      << "";
        QTest::newRow("escapes") << rest + "BOARD_NAME = \"a\\\"b\\\\c\\u4e09\"\nPASSWORD = 'it\\'s'\n"
                                 << true << "a\"b\\c三"
                                 << "it's";
        // A later assignment replaces an earlier one, as running the file would.
        QTest::newRow("the last assignment counts")
            << rest + "BOARD_NAME = \"old\"\nPASSWORD = \"p\"\nBOARD_NAME = \"new\"\n"
            << true << "new"
            << "p";
        // A missing BOARD_NAME makes fromDefaults return nothing at all, rather than settings with
        // an empty name.
        QTest::newRow("a name missing") << rest + "PASSWORD = \"pw\"\n"
                                        << false << ""
                                        << "";
        // A name bound to an identifier instead of a string literal cannot be read without running
        // Python, so the whole file is refused.
        QTest::newRow("not a plain string") << rest + "BOARD_NAME = NAME\nPASSWORD = \"pw\"\n"
                                            << false << ""
                                            << "";
        // \q is no escape the parser knows, and one unknown escape refuses the file.
        QTest::newRow("unknown escape") << rest + "BOARD_NAME = \"a\\qb\"\nPASSWORD = \"pw\"\n"
                                        << false << ""
                                        << "";
        // A line starting with # is a comment, so here BOARD_NAME counts as missing.
        QTest::newRow("commented out") << rest + "# BOARD_NAME = \"x\"\nPASSWORD = \"pw\"\n"
                                       << false << ""
                                       << "";
    }

    // A refused row checks only that no value came back; an accepted row also checks ssid and
    // apSsid from rest, showing the other keys are parsed too.
    void defaults() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        const std::optional<BoardSettings> d = BoardSettings::fromDefaults(text);
        QCOMPARE(bool(d), ok);
        if (!ok)
            return;
        QTEST(d->name, "name");
        QTEST(d->password, "password");
        QCOMPARE(d->ssid, QStringLiteral("MyWiFi"));
        QCOMPARE(d->apSsid, QStringLiteral("Car"));
    }

    // What an upgrade writes as the board's own file before it replaces wificonfig.py.
    void carriedOver_data() {
        // hasOwnFile says whether the board already keeps its own settings file; old is the
        // wificonfig.py text being replaced.
        QTest::addColumn<bool>("hasOwnFile");
        QTest::addColumn<QString>("old");
        QTest::addColumn<QString>("carriedName"); // empty: nothing carried over
        const QString fresh = "SSID = \"MyWiFi\"\nPASSWORD = \"MyWiFiPassword\"\nAP_SSID = \"Zentaro-Car\"\n"
                              "AP_PASSWORD = \"12345678\"\nBOARD_NAME = \"星火小车\"\n";
        const QString named =
            "# 旧固件\nSSID = 'MyWiFi'\nPASSWORD = \"MyWiFiPassword\"\nAP_SSID = \"Zentaro-Car\"\n"
            "AP_PASSWORD = \"12345678\"\nBOARD_NAME = \"七号车\"\n";
        // No own file and a different name in the old file: its settings are carried over, here
        // equal to the fresh ones but for the name.
        QTest::newRow("named in the older wificonfig.py") << false << named << "七号车";
        // With a file of its own already, nothing is carried, even though old differs from fresh.
        QTest::newRow("a file of its own already") << true << named << "";
        // old repeats BOARD_NAME and uses other quotes and comments but gives the same values as
        // fresh, so nothing is carried: the comparison is by values, not by text.
        QTest::newRow("the same as the new defaults, written otherwise")
            << false << "# 默认\nBOARD_NAME = '星火小车'\n" + fresh << "";
        // An old file that does not parse carries nothing over.
        QTest::newRow("not readable as settings") << false << "BOARD_NAME = NAME\n"
                                                  << "";
    }
    void carriedOver() {
        QFETCH(bool, hasOwnFile);
        QFETCH(QString, old);
        QFETCH(QString, carriedName);
        const QString fresh = "SSID = \"MyWiFi\"\nPASSWORD = \"MyWiFiPassword\"\nAP_SSID = \"Zentaro-Car\"\n"
                              "AP_PASSWORD = \"12345678\"\nBOARD_NAME = \"星火小车\"\n";
        // An empty optional maps to an empty name, which matches the rows that expect nothing
        // carried.
        const std::optional<BoardSettings> carried = BoardSettings::carriedOver(hasOwnFile, old, fresh);
        QCOMPARE(carried ? carried->name : QString(), carriedName);
        if (carried)
            QCOMPARE(*carried, make("七号车", "MyWiFi", "MyWiFiPassword", "Zentaro-Car", "12345678"));
    }

    // Each row gives the bytes of the board's own file, whether fromOwn yields settings, and the
    // settings expected; rows that expect none still fill the column, since own() compares only
    // when a value comes back.
    void own_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<BoardSettings>("expected");
        QTest::newRow("every setting")
            << QStringLiteral("{\"name\":\"三号车\",\"ssid\":\"三班\",\"password\":\"p12345678\","
                              "\"ap_ssid\":\"Car3\",\"ap_password\":\"abcdefgh\"}")
                   .toUtf8()
            << true << make("三号车", "三班", "p12345678", "Car3", "abcdefgh");
        // A file with only webrepl_password takes the other five settings from kDefaults.
        BoardSettings ownPassword = kDefaults;
        ownPassword.webreplPassword = "car5!";
        QTest::newRow("a connection password of its own")
            << QByteArray("{\"webrepl_password\":\"car5!\"}") << true << ownPassword;
        // The firmware gives up the whole file then, as for any other setting that is no text.
        QTest::newRow("a connection password that is no text")
            << QByteArray("{\"name\":\"三号车\",\"webrepl_password\":5807}") << false << kDefaults;
        // Missing keys take the defaults and the unknown key "x" is ignored.
        BoardSettings onlySsid = kDefaults;
        onlySsid.ssid = "Lab";
        QTest::newRow("some settings, defaults for the rest")
            << QByteArray("{\"ssid\":\"Lab\",\"x\":1}") << true << onlySsid;
        // JSON cut off in the middle is refused, not read in part.
        QTest::newRow("half written") << QStringLiteral("{\"name\":\"三号").toUtf8() << false << kDefaults;
        QTest::newRow("a setting that is no text") << QByteArray("{\"name\":5}") << false << kDefaults;
        QTest::newRow("no object") << QByteArray("[1,2]") << false << kDefaults;
        QTest::newRow("empty") << QByteArray() << false << kDefaults;
        // The byte 0xff is not valid UTF-8, so the file is refused.
        QTest::newRow("not UTF-8") << QByteArray("{\"name\":\"\xff\"}") << false << kDefaults;
        // This file is valid JSON of over 1100 bytes, so only its size refuses it.
        QTest::newRow("larger than the board reads")
            << (QByteArray("{\"name\":\"") + QByteArray(1100, 'x') + "\"}") << false << kDefaults;
    }

    void own() {
        QFETCH(QByteArray, json);
        QFETCH(bool, usable);
        QFETCH(BoardSettings, expected);
        // kDefaults is the base that fills every setting the file leaves out.
        const std::optional<BoardSettings> s = BoardSettings::fromOwn(json, kDefaults);
        QCOMPARE(bool(s), usable);
        if (s)
            QVERIFY(*s == expected);
    }

    // Each row pairs settings with the message problem() should return; an empty message means the
    // board can use them.
    void problems_data() {
        QTest::addColumn<BoardSettings>("settings");
        QTest::addColumn<QString>("problem");
        // good leaves the network password empty: an open network is accepted, so the 8 to 63 rule
        // applies only to a password that is given.
        const BoardSettings good = make("三号车", "三班", "", "Car3", "abcdefgh");
        QTest::newRow("usable, open network") << good << "";
        // with copies good and sets one field through a pointer to member, so each row breaks
        // exactly one rule.
        auto with = [&](QString BoardSettings::*field, const QString& value) {
            BoardSettings s = good;
            s.*field = value;
            return s;
        };
        // Each limit is met exactly: ten 三 of 3 bytes plus "ab" make a 32-byte name, the ssid is
        // 32 bytes, both passwords are 63 characters and the access point name is 30 bytes.
        QTest::newRow("usable, longest")
            << make(QString(10, QChar(0x4e09)) + "ab", QString(32, 'n'), QString(63, 'p'),
                    QString(10, QChar(0x4e09)), QString(63, 'a'))
            << "";
        // A name of only spaces counts as empty, so the name is trimmed before the check.
        QTest::newRow("empty name") << with(&BoardSettings::name, "  ") << "小车名字不能为空。";
        // A name is what the board answers a search with, and the host lists no longer answer.
        QTest::newRow("name over 32 bytes") << with(&BoardSettings::name, QString(11, QChar(0x4e09)))
                                            << "小车名字太长：最多 32 个字节（一个汉字占 3 个字节）。";
        QTest::newRow("name of 33 letters") << with(&BoardSettings::name, QString(33, 'n'))
                                            << "小车名字太长：最多 32 个字节（一个汉字占 3 个字节）。";
        // U+202E reverses the displayed text and U+200B is invisible; both share the message for
        // hidden and direction characters.
        QTest::newRow("right-to-left override in a name")
            << with(&BoardSettings::name, "\u202E车号3") << "小车名字里不能有看不见的字符或文字方向控制符。";
        QTest::newRow("zero-width space in a name")
            << with(&BoardSettings::name, "3号\u200B车") << "小车名字里不能有看不见的字符或文字方向控制符。";
        // A line break gets the separate control-character message, not the invisible-character
        // one.
        QTest::newRow("line break in a name")
            << with(&BoardSettings::name, "a\nb") << "名字和网络名称里不能有换行等控制字符。";
        QTest::newRow("empty network name") << with(&BoardSettings::ssid, "") << "无线网络名称不能为空。";
        QTest::newRow("network name over 32 bytes")
            << with(&BoardSettings::ssid, QString(11, QChar(0x4e09)))
            << "无线网络名称太长：最多 32 个字节（一个汉字占 3 个字节）。";
        // 7 and 64 characters both fall outside 8 to 63 and share one message.
        QTest::newRow("password too short") << with(&BoardSettings::password, "1234567")
                                            << "无线网络密码要 8 到 63 个字符（不加密的网络请不填）。";
        QTest::newRow("password too long") << with(&BoardSettings::password, QString(64, 'p'))
                                           << "无线网络密码要 8 到 63 个字符（不加密的网络请不填）。";
        // Eight Chinese characters fit the length rule, so the ASCII rule is checked on its own.
        QTest::newRow("password not ASCII")
            << with(&BoardSettings::password, "密码密码密码密码") << "密码只能用英文字母、数字和符号。";
        QTest::newRow("empty access point name") << with(&BoardSettings::apSsid, "") << "热点名称不能为空。";
        // 11 characters, 33 bytes: the limit counts bytes, as the ESP8266 does.
        QTest::newRow("access point name over 32 bytes")
            << with(&BoardSettings::apSsid, QString(11, QChar(0x4e09)))
            << "热点名称太长：最多 32 个字节（一个汉字占 3 个字节）。";
        QTest::newRow("access point password under 8")
            << with(&BoardSettings::apPassword, "1234567") << "热点密码至少要 8 个字符。";
        // Unlike the network password, an empty access point password is refused.
        QTest::newRow("no access point password")
            << with(&BoardSettings::apPassword, "") << "热点密码至少要 8 个字符。";
        QTest::newRow("access point password too long")
            << with(&BoardSettings::apPassword, QString(64, 'a')) << "热点密码最多 63 个字符。";
        // The board's connection password: what the WebREPL server compares, and a host can type.
        QTest::newRow("connection password of 9") << with(&BoardSettings::webreplPassword, "A1b2C3d4!") << "";
        QTest::newRow("connection password of 1") << with(&BoardSettings::webreplPassword, "7") << "";
        QTest::newRow("connection password of 10")
            << with(&BoardSettings::webreplPassword, "1234567890") << "连接密码最多 9 个字符。";
        // A space, non-ASCII letters and a carriage return all get the one message for characters
        // a host cannot type.
        QTest::newRow("space in the connection password")
            << with(&BoardSettings::webreplPassword, "car 5")
            << "连接密码只能用英文字母、数字和符号，不能有空格。";
        QTest::newRow("connection password not ASCII") << with(&BoardSettings::webreplPassword, "五号车")
                                                       << "连接密码只能用英文字母、数字和符号，不能有空格。";
        QTest::newRow("line break in the connection password")
            << with(&BoardSettings::webreplPassword, "ab\rc")
            << "连接密码只能用英文字母、数字和符号，不能有空格。";
    }

    void problems() {
        QFETCH(BoardSettings, settings);
        QTEST(settings.problem(), "problem");
    }

    // What the program writes, the board reads back as the same settings, and nothing else.
    void writtenFile() {
        // Quotes, backslashes and braces in the values check that toJson escapes them and that
        // fromOwn reads them back unchanged.
        const BoardSettings s = make("三号\"车\\", "三班", "p1234567{}", "Car3", "abc\"efgh");
        const QByteArray json = s.toJson();
        QVERIFY(json.size() <= BoardSettings::kMaxFileBytes);
        const std::optional<BoardSettings> back = BoardSettings::fromOwn(json, kDefaults);
        QVERIFY(back);
        QVERIFY(*back == s);
        // QJsonObject lists keys sorted; exactly these five show that no webrepl_password is
        // written when none is set.
        QCOMPARE(QJsonDocument::fromJson(json).object().keys(),
                 (QStringList{"ap_password", "ap_ssid", "name", "password", "ssid"}));

        // A connection password of its own goes with them; none leaves the build's default.
        BoardSettings own = s;
        // A password with a quote and a backslash is written under webrepl_password and read back
        // to settings equal to own.
        own.webreplPassword = "k\"9\\";
        const QByteArray ownJson = own.toJson();
        QCOMPARE(QJsonDocument::fromJson(ownJson).object().value("webrepl_password").toString(),
                 QStringLiteral("k\"9\\"));
        const std::optional<BoardSettings> ownBack = BoardSettings::fromOwn(ownJson, kDefaults);
        QVERIFY(ownBack && *ownBack == own);
    }

    void dialogShowsAndRefuses() {
        ScriptedPrompts prompts;
        BoardSettingsDialog dialog(&prompts);
        // Source::Damaged is what makes the source label say 已损坏.
        dialog.setSettings(make("三号车", "三班", "secret12", "Car3", "abcdefgh"),
                           BoardSettingsCommand::Source::Damaged);
        auto* password = dialog.findChild<QLineEdit*>("password");
        auto* apPassword = dialog.findChild<QLineEdit*>("apPassword");
        QVERIFY(password && apPassword);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(apPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(password->text(), QStringLiteral("secret12"));
        QVERIFY(dialog.findChild<QLabel*>("source")->text().contains(QStringLiteral("已损坏")));
        auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QCOMPARE(ok->text(), QStringLiteral("保存到小车"));

        // Settings the board cannot use: a box, and the dialog stays open with them.
        dialog.show();
        // With the ssid emptied, OK shows a warning whose parent is the dialog and leaves it open
        // and not accepted.
        dialog.findChild<QLineEdit*>("ssid")->clear();
        ok->click();
        QCOMPARE(prompts.texts(Kind::WarningOk), QStringList{"无线网络名称不能为空。"});
        QCOMPARE(prompts.asked.last().parent, &dialog);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));

        // Fixing the ssid while breaking the access point password shows the next problem, so each
        // click checks the settings afresh.
        apPassword->setText("1234567");
        dialog.findChild<QLineEdit*>("ssid")->setText("四班");
        ok->click();
        QCOMPARE(prompts.texts(Kind::WarningOk).last(), QStringLiteral("热点密码至少要 8 个字符。"));
        QVERIFY(dialog.isVisible());

        apPassword->setText("12345678");
        ok->click();
        // The count stays at 2: valid settings raise no warning, the dialog closes as Accepted and
        // settings() returns the edited fields.
        QCOMPARE(prompts.texts(Kind::WarningOk).size(), 2);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.settings() == make("三号车", "四班", "secret12", "Car3", "12345678"));
    }

    // The board's connection password: hidden, checked before anything is written, kept as shown.
    void dialogConnectionPassword() {
        ScriptedPrompts prompts;
        BoardSettingsDialog dialog(&prompts);
        BoardSettings s = make("三号车", "三班", "secret12", "Car3", "abcdefgh");
        s.webreplPassword = "old5";
        // With Source::Own the field shows the board's current connection password, hidden like
        // the others.
        dialog.setSettings(s, BoardSettingsCommand::Source::Own);
        auto* field = dialog.findChild<QLineEdit*>("webreplPassword");
        QVERIFY(field);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(field->text(), QStringLiteral("old5"));
        auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        dialog.show();
        // Ten characters break the 9-character limit, so the dialog warns and stays open; new-9
        // then passes and is what settings() returns.
        field->setText("1234567890");
        ok->click();
        QCOMPARE(prompts.texts(Kind::WarningOk), QStringList{"连接密码最多 9 个字符。"});
        QVERIFY(dialog.isVisible());
        field->setText("new-9");
        ok->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.settings().webreplPassword, QStringLiteral("new-9"));
    }
};

QTEST_MAIN(tst_boardsettings)
#include "tst_boardsettings.moc"
