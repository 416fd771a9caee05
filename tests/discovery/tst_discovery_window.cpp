/*
 * Checks that the main window builds its connection dialog as a hidden top-level window with no
 * parent, sends the dialog's messages through the window's prompts, and destroys the dialog along
 * with itself.
 */
#include "meconnect.h"
#include "micropythongui.h"
#include "scriptedprompts.h"
#include "startup.h"

#include <QPointer>
#include <QTest>

// The main window's one connection dialog.
class tst_discovery_window : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietenBridgeWarnings(); }

    void windowOwnsOneHiddenTopLevelDialog() {
        ScriptedPrompts prompts;
        auto* window = new micropythongui(&prompts);
        QPointer<meconnect> dialog = window->connectchoose;
        QVERIFY(dialog);
        QVERIFY(!dialog->parentWidget());
        QVERIFY(dialog->isWindow());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(window->findChildren<meconnect*>().size(), 0);

        // Its boxes are the window's prompts.
        dialog->lineEdit->clear();
        // With the address box cleared, clicking connect must produce exactly this one notice in
        // the scripted prompts.
        dialog->connectwifi->click();
        QCOMPARE(prompts.texts(ScriptedPrompts::Kind::Notice), QStringList{QStringLiteral("地址错误！")});

        // The dialog has no Qt parent, so its QPointer going null shows the window deletes it
        // itself.
        delete window;
        QVERIFY(dialog.isNull());
    }
};

QTEST_MAIN(tst_discovery_window)
#include "tst_discovery_window.moc"
