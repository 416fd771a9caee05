// The real prompts as the user meets them: the boxes and the upgrade's progress dialog with the
// settings that the window's tests, which answer through ScriptedPrompts, never see.

#include "eventwait.h"
#include "qtprompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Waits, from inside the box's own event loop, for the next message box and hands it over from a
// fresh event (the answer may spin loops of its own).
void whenBoxOpens(std::function<void(QMessageBox*)> act) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        QTimer::singleShot(0, box, [box, act] { act(box); });
    });
    poll->start();
}

QString standardLabel(QMessageBox::StandardButton which) {
    QMessageBox box;
    box.setStandardButtons(which);
    return box.button(which)->text();
}

} // namespace

class tst_qtprompts : public QObject {
    Q_OBJECT

private slots:
    void chooser_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("clicked");
        QTest::newRow("ok button") << "甲" << QStringList{"甲"};
        QTest::newRow("open button") << "乙" << QStringList{"乙"};
        QTest::newRow("cancel button") << "cancel" << QStringList{standardLabel(QMessageBox::Cancel)};
        QTest::newRow("escape") << "escape" << QStringList{standardLabel(QMessageBox::Cancel)};
        QTest::newRow("close button") << "close" << QStringList();
    }

    void chooser() {
        QFETCH(QString, answer);
        QFETCH(QStringList, clicked);

        Prompts::Chooser chooser;
        chooser.title = QStringLiteral("选择");
        chooser.text = QStringLiteral("请选择！\n<b>https://example.invalid/</b>");
        chooser.textFormat = Qt::PlainText;
        chooser.okText = QStringLiteral("甲");
        chooser.openText = QStringLiteral("乙");

        QMessageBox* seen = nullptr;
        QString title, text;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* parent = &m_marker;
        bool modal = false;
        QStringList buttons;
        whenBoxOpens([&](QMessageBox* box) {
            seen = box;
            title = box->windowTitle();
            text = box->text();
            format = box->textFormat();
            icon = box->icon();
            parent = box->parentWidget();
            modal = box->isModal();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            if (answer == QLatin1String("escape"))
                QTest::keyClick(box, Qt::Key_Escape);
            else if (answer == QLatin1String("close"))
                box->close();
            else if (answer == QLatin1String("cancel"))
                box->button(QMessageBox::Cancel)->click();
            else
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == answer)
                        b->click();
        });
        QStringList got;
        QList<bool> openAtClick;
        QtPrompts().choose(chooser, [&](const QString& button) {
            got << button;
            openAtClick << (seen && seen->isVisible());
        });

        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(title, chooser.title);
        QCOMPARE(text, chooser.text);
        QCOMPARE(int(format), int(Qt::PlainText));
        QCOMPARE(int(icon), int(QMessageBox::Information));
        QVERIFY(parent == nullptr);
        QVERIFY(modal);
        buttons.sort();
        QStringList expectedButtons{chooser.okText, chooser.openText, standardLabel(QMessageBox::Cancel)};
        expectedButtons.sort();
        QCOMPARE(buttons, expectedButtons);
        QCOMPARE(got, clicked);
        // What a click sets off runs before the box has closed.
        QVERIFY(!openAtClick.contains(false));
    }

    void about() {
        QWidget window;
        QString title, text;
        QWidget* parent = nullptr;
        int buttons = 0;
        whenBoxOpens([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            parent = box->parentWidget();
            buttons = box->buttons().size();
            box->buttons().first()->click();
        });
        QtPrompts().about(&window, QStringLiteral("关于"), QStringLiteral("一\n二\n三"));
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(title, QStringLiteral("关于"));
        QCOMPARE(text, QStringLiteral("一\n二\n三"));
        QVERIFY(parent == &window);
        QCOMPARE(buttons, 1);
    }

    void upgradeProgress_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("maximum reached") << "maximum";
        QTest::newRow("reset") << "reset";
    }

    void upgradeProgress() {
        QFETCH(QString, end);
        QWidget window;
        window.show();
        QProgressDialog* dialog = nullptr;
        int cancels = 0;
        bool inViewAtCancel = true;
        std::unique_ptr<ProgressPrompt> progress = QtPrompts().upgradeProgress(&window, [&] {
            ++cancels;
            inViewAtCancel = dialog->isVisible();
        });
        dialog = window.findChild<QProgressDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("升级"));
        QCOMPARE(dialog->labelText(), QStringLiteral("正在升级中..."));
        QPushButton* cancel = dialog->findChild<QPushButton*>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->minimum(), 0);
        QCOMPARE(dialog->maximum(), ProgressPrompt::kMaximum);
        QCOMPARE(ProgressPrompt::kMaximum, 100000);
        QCOMPARE(dialog->minimumDuration(), 5);
        QVERIFY(!dialog->isVisible());

        // The first value starts its clock; it comes into view after its minimum duration.
        QElapsedTimer clock;
        clock.start();
        progress->setValue(0);
        QVERIFY(waitForCondition([&] { return dialog->isVisible(); }, 10000));
        QVERIFY(clock.elapsed() >= 5);
        progress->setValue(ProgressPrompt::kMaximum / 2);
        QCOMPARE(dialog->value(), ProgressPrompt::kMaximum / 2);

        if (end == QLatin1String("cancel"))
            cancel->click();
        else if (end == QLatin1String("maximum"))
            progress->setValue(ProgressPrompt::kMaximum);
        else
            progress->reset();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(cancels, end == QLatin1String("cancel") ? 1 : 0);
        if (cancels)
            QVERIFY(!inViewAtCancel); // closed before the upgrade hears of it

        progress.reset();
        QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
    }

private:
    QWidget m_marker; // stands for "not looked at yet"
};

QTEST_MAIN(tst_qtprompts)
#include "tst_qtprompts.moc"
