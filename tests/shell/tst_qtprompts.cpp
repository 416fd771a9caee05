// The real prompts as the user meets them: the boxes and the upgrade's progress dialog with the
// settings that the window's tests, which answer through ScriptedPrompts, never see.

#include "eventwait.h"
#include "qtprompts.h"
#include "startup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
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
    // The prompt under test blocks in the box's own exec() loop, so only events such as this 5 ms
    // timer can reach the box. The timer lives on the heap and removes itself with deleteLater
    // once it has handed a box over.
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        // activeModalWidget() gives the current modal widget. Any modal that is not a QMessageBox
        // casts to null and is passed over until a message box appears.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Waits until the box is on screen, so its text, its buttons and its parent are read as
        // the user would see them.
        if (!box || !box->isVisible())
            return;
        // Stops the timer before handing the box over, so a later tick cannot hand the same box
        // over a second time.
        poll->stop();
        poll->deleteLater();
        // With the box as the context object, the call is dropped if the box is destroyed first.
        // act runs from a fresh event rather than inside the timer's slot, so it can click buttons
        // or send keys that spin loops of their own.
        QTimer::singleShot(0, box, [box, act] { act(box); });
    });
    poll->start();
}

// Waits for the next modal dialog of any kind and hands it over from a fresh event.
void whenDialogOpens(std::function<void(QDialog*)> act) {
    // Works the same way as whenBoxOpens, but accepts any QDialog. This covers the file dialogs
    // and the password dialog, which are not message boxes.
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        QTimer::singleShot(0, dialog, [dialog, act] { act(dialog); });
    });
    poll->start();
}

// The buttons of a dialog as "role: label", the role being the standard button each one is.
QStringList buttonsByRole(QDialog* dialog) {
    // Maps each standard button to the role name used in the expected lists. A button matches at
    // most one entry, so the order of the table does not matter.
    static const QList<QPair<QDialogButtonBox::StandardButton, QString>> roles{
        {QDialogButtonBox::Yes, QStringLiteral("Yes")},
        {QDialogButtonBox::No, QStringLiteral("No")},
        {QDialogButtonBox::Ok, QStringLiteral("Ok")},
        {QDialogButtonBox::Cancel, QStringLiteral("Cancel")},
        {QDialogButtonBox::Open, QStringLiteral("Open")},
        {QDialogButtonBox::Save, QStringLiteral("Save")},
        {QDialogButtonBox::Close, QStringLiteral("Close")},
        {QDialogButtonBox::Abort, QStringLiteral("Abort")},
        {QDialogButtonBox::Retry, QStringLiteral("Retry")},
        {QDialogButtonBox::Ignore, QStringLiteral("Ignore")},
        {QDialogButtonBox::Apply, QStringLiteral("Apply")},
        {QDialogButtonBox::Help, QStringLiteral("Help")}};
    QStringList seen;
    // Only the first QDialogButtonBox found is read. A dialog without one yields an empty list,
    // which fails against every expected row.
    const auto* box = dialog->findChild<QDialogButtonBox*>();
    if (!box)
        return seen;
    for (QAbstractButton* b : box->buttons()) {
        // Hidden buttons are skipped, so only the buttons the user can see are counted.
        if (!b->isVisible())
            continue;
        // A button that is not one of the standard buttons above keeps the role "none". The
        // chooser's custom labels still take standard roles, for example "Ok: 甲".
        QString role = QStringLiteral("none");
        for (const auto& r : roles)
            if (box->standardButton(b) == r.first)
                role = r.second;
        seen << role + QStringLiteral(": ") + b->text();
    }
    // Sorting makes the comparison independent of the platform's button order. The sort is on the
    // role text, for example "Cancel: 取消" comes before "No: 否(&N)", which comes before "Yes:
    // 是(&Y)".
    seen.sort();
    return seen;
}

// Builds a box that is never shown, only to read the label Qt gives a standard button under the
// translations now installed. The expected Cancel text therefore follows the loaded translation
// rather than a fixed string.
QString standardLabel(QMessageBox::StandardButton which) {
    QMessageBox box;
    box.setStandardButtons(which);
    return box.button(which)->text();
}

} // namespace

// Each test arms a watcher before calling the prompt, because the prompt does not return until its
// dialog has been answered.
class tst_qtprompts : public QObject {
    Q_OBJECT

private slots:
    // As the program starts: Qt's own Chinese translations, whatever the locale.
    void initTestCase() {
        QVERIFY(installChineseTranslations(*qApp));
        // Both calls must report success; the second must not fail because translations are
        // already installed.
        QVERIFY(installChineseTranslations(*qApp)); // a second call changes nothing
    }

    // Every box and dialog the program shows, as the user meets it: each standard button found by
    // its role and read in Chinese; the messages themselves as given.
    void standardButtonsInChinese_data() {
        // form selects the QtPrompts method to call; buttons lists the expected "role: label"
        // entries, already in sorted order.
        QTest::addColumn<QString>("form");
        QTest::addColumn<QStringList>("buttons");
        // "(&N)" and "(&Y)" are the keyboard mnemonics in the translated labels, and they are
        // compared as part of the label.
        const QStringList yesNo{QStringLiteral("No: 否(&N)"), QStringLiteral("Yes: 是(&Y)")};
        const QStringList ok{QStringLiteral("Ok: 确定")};
        QTest::newRow("confirmation") << "confirm" << yesNo;
        // Rejected (Escape), it answers Cancel.
        QTest::newRow("save question")
            << "askSave"
            << QStringList{QStringLiteral("Cancel: 取消"), QStringLiteral("No: 否(&N)"),
                           QStringLiteral("Yes: 是(&Y)")};
        QTest::newRow("warning with yes and no") << "warnYesNo" << yesNo;
        QTest::newRow("notice") << "notice" << QStringList{QStringLiteral("Yes: 是(&Y)")};
        QTest::newRow("warning") << "warningOk" << ok;
        QTest::newRow("information") << "informationOk" << ok;
        QTest::newRow("about") << "about" << ok;
        // The chooser's own labels 甲 and 乙 sit on the Ok and Open roles, next to a translated
        // Cancel.
        QTest::newRow("chooser") << "choose"
                                 << QStringList{QStringLiteral("Cancel: 取消"), QStringLiteral("Ok: 甲"),
                                                QStringLiteral("Open: 乙")};
        QTest::newRow("open file") << "openFileName"
                                   << QStringList{QStringLiteral("Cancel: 取消"),
                                                  QStringLiteral("Open: 打开(&O)")};
        QTest::newRow("save file") << "saveFileName"
                                   << QStringList{QStringLiteral("Cancel: 取消"),
                                                  QStringLiteral("Save: 保存(&S)")};
    }

    void standardButtonsInChinese() {
        QFETCH(QString, form);
        QFETCH(QStringList, buttons);
        QWidget window;
        QStringList seen;
        QString text;
        // Armed before the prompt is called, because each prompt call blocks until this handler
        // rejects the dialog.
        whenDialogOpens([&](QDialog* dialog) {
            seen = buttonsByRole(dialog);
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                text = box->text();
            // reject() answers each dialog as Escape would. The result of each form is then
            // checked below: false for the yes/no forms, Cancel for the save question, and an
            // empty name for the file dialogs.
            dialog->reject();
        });
        const QString message = QStringLiteral("确认退出软件吗?");
        QtPrompts prompts;
        if (form == QLatin1String("confirm"))
            QVERIFY(!prompts.confirm(&window, QStringLiteral("提示"), message));
        else if (form == QLatin1String("askSave"))
            QVERIFY(prompts.askSave(&window, QStringLiteral("提示"), message) == Prompts::SaveAnswer::Cancel);
        else if (form == QLatin1String("warnYesNo"))
            QVERIFY(!prompts.warnYesNo(&window, QStringLiteral("提示"), message));
        else if (form == QLatin1String("notice"))
            prompts.notice(&window, QStringLiteral("提示"), message);
        else if (form == QLatin1String("warningOk"))
            prompts.warningOk(&window, QStringLiteral("提示"), message);
        else if (form == QLatin1String("informationOk"))
            prompts.informationOk(&window, QStringLiteral("提示"), message);
        else if (form == QLatin1String("about"))
            prompts.about(&window, QStringLiteral("关于"), message);
        else if (form == QLatin1String("choose"))
            prompts.choose(
                {QStringLiteral("选择"), message, Qt::PlainText, QStringLiteral("甲"), QStringLiteral("乙")},
                [](const QString&) {});
        else if (form == QLatin1String("openFileName"))
            QCOMPARE(
                prompts.openFileName(&window, QStringLiteral("打开"), QString(), QStringLiteral("(*.xml)")),
                QString());
        else
            QCOMPARE(
                prompts.saveFileName(&window, QStringLiteral("保存"), QString(), QStringLiteral("(*.xml)")),
                QString());
        // No modal widget remains, so the prompt has closed its dialog before returning.
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(seen, buttons);
        // The file dialogs are not message boxes, so text stays empty and is not compared for
        // them.
        if (!form.endsWith(QLatin1String("FileName")))
            QCOMPARE(text, message);
    }

    // A notice that may carry an address: its text can be selected to copy it.
    void informationTextCanBeCopied() {
        QWidget window;
        Qt::TextInteractionFlags flags;
        // Finds the label that shows the message by comparing its text with the box's text, then
        // clicks Ok so informationOk returns.
        whenBoxOpens([&](QMessageBox* box) {
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->text() == box->text())
                    flags = label->textInteractionFlags();
            box->button(QMessageBox::Ok)->click();
        });
        QtPrompts().informationOk(&window, QStringLiteral("提示"),
                                  QStringLiteral("https://example.invalid/"));
        // Both flags are required, so the address can be selected with the mouse and with the
        // keyboard.
        QVERIFY(flags.testFlag(Qt::TextSelectableByMouse));
        QVERIFY(flags.testFlag(Qt::TextSelectableByKeyboard));
    }

    void chooser_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("clicked");
        // Clicking a custom button reports its own label. Cancel and Escape both report the
        // translated Cancel label, and closing the window reports nothing at all.
        QTest::newRow("ok button") << "甲" << QStringList{"甲"};
        QTest::newRow("open button") << "乙" << QStringList{"乙"};
        // standardLabel runs when the data is built, which is after initTestCase has installed the
        // Chinese translations.
        QTest::newRow("cancel button") << "cancel" << QStringList{standardLabel(QMessageBox::Cancel)};
        QTest::newRow("escape") << "escape" << QStringList{standardLabel(QMessageBox::Cancel)};
        QTest::newRow("close button") << "close" << QStringList();
    }

    void chooser() {
        QFETCH(QString, answer);
        QFETCH(QStringList, clicked);

        Prompts::Chooser chooser;
        chooser.title = QStringLiteral("选择");
        // The text holds markup and a line break but is declared plain text, and the box must keep
        // it unchanged (checked against chooser.text below).
        chooser.text = QStringLiteral("请选择！\n<b>https://example.invalid/</b>");
        chooser.textFormat = Qt::PlainText;
        chooser.okText = QStringLiteral("甲");
        chooser.openText = QStringLiteral("乙");

        // Stays null until the box opens. The answer callback uses it to tell whether the box was
        // still visible when the click arrived.
        QMessageBox* seen = nullptr;
        QString title, text;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Starts at the marker rather than null, so a box that never opens fails the parent ==
        // nullptr check instead of passing it by default.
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
        // choose reports the answer through this callback. got collects one entry per call, so the
        // close row, which expects an empty list, proves no call was made.
        QtPrompts().choose(chooser, [&](const QString& button) {
            got << button;
            openAtClick << (seen && seen->isVisible());
        });

        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(title, chooser.title);
        QCOMPARE(text, chooser.text);
        QCOMPARE(int(format), int(Qt::PlainText));
        QCOMPARE(int(icon), int(QMessageBox::Information));
        // choose takes no parent widget, and the box it shows has none.
        QVERIFY(parent == nullptr);
        QVERIFY(modal);
        buttons.sort();
        // The order of the buttons is not fixed, so both sides are sorted before they are
        // compared.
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
            // The about box has a single button; clicking it ends about().
            box->buttons().first()->click();
        });
        QtPrompts().about(&window, QStringLiteral("关于"), QStringLiteral("一\n二\n三"));
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(title, QStringLiteral("关于"));
        QCOMPARE(text, QStringLiteral("一\n二\n三"));
        // Unlike the chooser, the about box is parented to the window that was passed in.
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
        // The progress dialog is looked up among this window's children below, so it must be
        // created with the window as its parent.
        QWidget window;
        window.show();
        QProgressDialog* dialog = nullptr;
        int cancels = 0;
        // Read only when cancels is non-zero; the callback overwrites it with the dialog's
        // visibility at the moment of cancelling.
        bool inViewAtCancel = true;
        std::unique_ptr<ProgressPrompt> progress = QtPrompts().upgradeProgress(&window, [&] {
            ++cancels;
            // dialog is assigned after upgradeProgress returns. The callback runs only on a click,
            // and by then dialog is set.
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
        // With a range of 0 to 100000, for example setValue(50000) puts the bar at its halfway
        // point.
        QCOMPARE(dialog->maximum(), ProgressPrompt::kMaximum);
        QCOMPARE(ProgressPrompt::kMaximum, 100000);
        QCOMPARE(dialog->minimumDuration(), 5);
        QVERIFY(!dialog->isVisible());

        // The first value starts its clock; it comes into view after its minimum duration.
        QElapsedTimer clock;
        clock.start();
        progress->setValue(0);
        // waitForCondition comes from eventwait.h; it waits up to 10 seconds for the dialog to be
        // shown.
        QVERIFY(waitForCondition([&] { return dialog->isVisible(); }, 10000));
        // At least 5 ms have passed since the first value, which matches the 5 ms minimum duration
        // checked above.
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
        // Only a click on Cancel calls the callback. Reaching the maximum or calling reset() ends
        // the dialog silently.
        QCOMPARE(cancels, end == QLatin1String("cancel") ? 1 : 0);
        if (cancels)
            QVERIFY(!inViewAtCancel); // closed before the upgrade hears of it

        // Destroying the ProgressPrompt removes its dialog from the window's children, so the
        // prompt owns that dialog.
        progress.reset();
        QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
    }

    // The password question: never in clear, OK only for a password its check lets through and, for
    // a new one, only when both fields agree; Cancel gives nothing.
    void password_data() {
        // twice asks for a new password in two fields that must match.
        QTest::addColumn<bool>("twice");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<bool>("pressOk");
        QTest::addColumn<QString>("result"); // "<none>": nothing comes back
        QTest::newRow("once") << false << "abc12"
                              << "" << true << true << "abc12";
        // "a b" contains a space, so the check returns a message and OK stays disabled.
        QTest::newRow("once, refused by the check") << false << "a b"
                                                    << "" << false << false << "<none>";
        QTest::newRow("once, cancelled") << false << "abc12"
                                         << "" << true << false << "<none>";
        QTest::newRow("twice, the same") << true << "neu2026"
                                         << "neu2026" << true << true << "neu2026";
        // OK stays disabled while the two fields differ, and also while the second field is empty.
        QTest::newRow("twice, different") << true << "neu2026"
                                          << "neu2027" << false << false << "<none>";
        QTest::newRow("twice, second empty") << true << "neu2026"
                                             << "" << false << false << "<none>";
    }
    void password() {
        QFETCH(bool, twice);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, okEnabled);
        QFETCH(bool, pressOk);
        QFETCH(QString, result);
        QtPrompts prompts;
        QWidget window;
        // Starts as the opposite of the expected value, so a dialog that never opens fails the
        // comparison.
        bool okWas = !okEnabled;
        QStringList echo;
        whenDialogOpens([&](QDialog* dialog) {
            // Each field's echo mode is recorded as a number before any text is typed, so the
            // check at the end sees the mode the dialog was opened with.
            QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
            for (QLineEdit* f : fields)
                echo << QString::number(f->echoMode());
            QCOMPARE(fields.size(), twice ? 2 : 1);
            fields[0]->setText(first);
            if (twice)
                fields[1]->setText(second);
            auto* box = dialog->findChild<QDialogButtonBox*>();
            okWas = box->button(QDialogButtonBox::Ok)->isEnabled();
            // OK is clicked only when the row asks for it and the button is enabled; every other
            // case cancels, and a cancel must return nothing.
            if (pressOk && okWas)
                box->button(QDialogButtonBox::Ok)->click();
            else
                box->button(QDialogButtonBox::Cancel)->click();
        });
        const std::optional<QString> got = prompts.password(
            &window, {QStringLiteral("全班小车"), QStringLiteral("密码："), twice, [](const QString& p) {
                          return p.contains(QLatin1Char(' ')) ? QStringLiteral("不能有空格") : QString();
                      }});
        QCOMPARE(okWas, okEnabled);
        QCOMPARE(got.value_or(QStringLiteral("<none>")), result);
        // One Password entry is expected per field, so each field hides what is typed.
        QStringList hidden{QString::number(QLineEdit::Password)};
        if (twice)
            hidden << hidden.first();
        QCOMPARE(echo, hidden);
    }

private:
    // Never shown; only its address is used, as the start value of parent in chooser().
    QWidget m_marker; // stands for "not looked at yet"
};

QTEST_MAIN(tst_qtprompts)
#include "tst_qtprompts.moc"
