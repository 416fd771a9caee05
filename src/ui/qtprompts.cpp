/*
 * Puts the Prompts interface on Qt's modal message boxes, file dialogs, a progress dialog and a
 * hand-built password dialog, so each call blocks until the user answers. Each method either uses
 * a static QMessageBox or QFileDialog call or builds its own dialog and runs it with exec, then
 * maps the button pressed onto the answer type the interface returns. The upgrade progress is
 * handed back as an owned object whose dialog lives exactly as long as that object and reports a
 * cancel through the callback it was given. pause blocks the calling thread, and now reads the
 * local clock.
 */
#include "qtprompts.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace {

// Holds its QProgressDialog by value, so destroying the returned object also closes and deletes
// the dialog.
class UpgradeProgress final : public ProgressPrompt {
public:
    UpgradeProgress(QWidget* parent, std::function<void()> canceled) : m_dialog(parent) {
        m_dialog.setWindowTitle(QStringLiteral("升级"));
        m_dialog.setLabelText(QStringLiteral("正在升级中..."));
        m_dialog.setCancelButtonText(QStringLiteral("取消"));
        // Five milliseconds: once the clock has started, the dialog appears almost at once rather
        // than after Qt's usual delay.
        m_dialog.setMinimumDuration(5);
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setRange(0, kMaximum);
        // A fresh dialog shows itself after its minimum duration; it is to show once its first
        // value has started the clock.
        m_dialog.reset();
        // After the dialog's own reaction, so it has closed when canceled runs.
        QObject::connect(&m_dialog, &QProgressDialog::canceled, &m_dialog, std::move(canceled));
    }

    // For a modal dialog, QProgressDialog::setValue also processes pending events, so the dialog
    // repaints and a cancel is seen while the caller works.
    void setValue(int value) override { m_dialog.setValue(value); }
    void reset() override { m_dialog.reset(); }

private:
    QProgressDialog m_dialog;
};

// The field is parented to the dialog and deleted with it; its object name, "password" or "again",
// is how it can be found among the dialog's children.
QLineEdit* passwordField(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    // Nothing of a password leaves the field: no copy, no drag.
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setDragEnabled(false);
    return edit;
}

} // namespace

bool QtPrompts::confirm(QWidget* parent, const QString& title, const QString& text) {
    // Yes as the buttons and No as the default: Qt shows Yes and No, and Escape or the close
    // button answer No.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes, QMessageBox::No) == QMessageBox::Yes;
}

Prompts::SaveAnswer QtPrompts::askSave(QWidget* parent, const QString& title, const QString& text) {
    // With a Cancel button, Escape and the close button answer Cancel.
    switch (QMessageBox::question(
        parent, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes)) {
    // Yes is also the default button, so Enter saves; No discards, and Cancel, Escape or the close
    // button give Cancel.
    case QMessageBox::Yes:
        return SaveAnswer::Save;
    case QMessageBox::No:
        return SaveAnswer::Discard;
    default:
        return SaveAnswer::Cancel;
    }
}

// Same shape as confirm but with a warning icon; No is the default, so Enter answers No and only
// an explicit Yes returns true.
bool QtPrompts::warnYesNo(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

// A single Yes button; the result is ignored, and the call only returns once the box has been
// dismissed.
void QtPrompts::notice(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text, QMessageBox::Yes, QMessageBox::Yes);
}

void QtPrompts::warningOk(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtPrompts::informationOk(QWidget* parent, const QString& title, const QString& text) {
    // The text can be selected and copied: it may carry an address to take to a browser.
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

void QtPrompts::about(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::about(parent, title, text);
}

// The box has no parent. The callback gets the clicked button's text, so the caller tells Ok and
// Open apart by okText and openText, and Cancel by Qt's own text; equal okText and openText make
// the two indistinguishable.
void QtPrompts::choose(const Chooser& chooser, const std::function<void(const QString&)>& clicked) {
    QMessageBox box;
    box.setWindowTitle(chooser.title);
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(chooser.textFormat);
    box.setText(chooser.text);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Open | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText(chooser.okText);
    box.button(QMessageBox::Open)->setText(chooser.openText);
    QObject::connect(&box, &QMessageBox::buttonClicked, &box,
                     [&clicked](QAbstractButton* button) { clicked(button->text()); });
    box.exec();
}

QString QtPrompts::openFileName(QWidget* parent, const QString& title, const QString& dir,
                                const QString& filter) {
    // An empty string means the user canceled.
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString QtPrompts::saveFileName(QWidget* parent, const QString& title, const QString& dir,
                                const QString& filter) {
    // The caller adds a missing extension and only then asks about replacing a file, in Chinese.
    return QFileDialog::getSaveFileName(parent, title, dir, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

// Ownership passes to the caller; the dialog exists until the returned object is destroyed.
std::unique_ptr<ProgressPrompt> QtPrompts::upgradeProgress(QWidget* parent, std::function<void()> canceled) {
    return std::make_unique<UpgradeProgress>(parent, std::move(canceled));
}

void QtPrompts::pause(int milliseconds) {
    // Blocks the whole thread; on the GUI thread nothing repaints or reacts during the pause.
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

QDateTime QtPrompts::now() {
    return QDateTime::currentDateTime();
}

// Ok is enabled only while problemOf finds nothing; the result is the first field's text, or
// nullopt on cancel.
std::optional<QString> QtPrompts::password(QWidget* parent, const PasswordQuestion& question) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("passwordquestion"));
    dialog.setWindowTitle(question.title);
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(question.text, &dialog);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    QLineEdit* first = passwordField(&dialog, "password");
    layout->addWidget(first);
    QLineEdit* second = nullptr;
    if (question.twice) {
        layout->addWidget(new QLabel(QStringLiteral("再输入一次："), &dialog));
        second = passwordField(&dialog, "again");
        layout->addWidget(second);
    }
    auto* problemLabel = new QLabel(&dialog);
    problemLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(problemLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The caller's own check comes first and wins; only then are the two fields compared. Example:
    // asked twice, with first "abc" and second "abd" and an empty answer from question.problem,
    // the mismatch message is returned and Ok is disabled.
    auto problemOf = [&]() -> QString {
        if (QString problem = question.problem ? question.problem(first->text()) : QString();
            !problem.isEmpty())
            return problem;
        if (second && second->text() != first->text())
            return QStringLiteral("两次输入的密码不一样。");
        return QString();
    };
    auto check = [&] {
        const QString problem = problemOf();
        buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
        // Nothing typed yet is no mistake.
        problemLabel->setText(first->text().isEmpty() ? QString() : problem);
    };
    QObject::connect(first, &QLineEdit::textChanged, &dialog, check);
    if (second)
        QObject::connect(second, &QLineEdit::textChanged, &dialog, check);
    // Run once before showing, so Ok starts disabled when question.problem rejects an empty
    // password, while the label stays blank.
    check();
    dialog.setMinimumWidth(360);
    // The text is checked again after the dialog closes, so an accepted dialog whose text still
    // has a problem returns nullopt just like a cancel.
    if (dialog.exec() != QDialog::Accepted || !problemOf().isEmpty())
        return std::nullopt;
    return first->text();
}
