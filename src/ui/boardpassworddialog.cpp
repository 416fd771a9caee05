/*
 * Builds a modal password prompt for one board. Connect can be pressed only while
 * BoardSettings::webreplPasswordProblem finds nothing wrong with the text, and check() runs on
 * every edit to keep the button and the problem label in step. ask() runs the dialog and hands
 * back the text only when the dialog was accepted and the text still passes the same test.
 */
#include "boardpassworddialog.h"

#include "boardsettings.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

BoardPasswordDialog::BoardPasswordDialog(const QString& name, const QString& address, bool again,
                                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("boardpassworddialog"));
    setWindowTitle(QStringLiteral("小车密码"));
    setModal(true);

    // With an empty name the board is shown by its address alone; otherwise it is shown by its
    // name with the address in brackets.
    const QString board = name.isEmpty() ? QStringLiteral("小车（%1）").arg(address)
                                         : QStringLiteral("小车“%1”（%2）").arg(name, address);
    auto* layout = new QVBoxLayout(this);
    // The name comes from the network: shown as it is, never read as markup.
    auto* text = new QLabel(
        again ? QStringLiteral("密码错误：%1仍然拒绝登录。请重新输入这辆小车的连接密码：").arg(board)
              : QStringLiteral("%1拒绝了登录密码。请输入这辆小车的连接密码：").arg(board),
        this);
    text->setObjectName(QStringLiteral("question"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);

    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    // As with the secret fields of the settings dialog, the typed password cannot be copied out
    // through a menu or dragged away.
    m_password->setContextMenuPolicy(Qt::NoContextMenu);
    m_password->setDragEnabled(false);
    layout->addWidget(m_password);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setTextFormat(Qt::PlainText);
    layout->addWidget(m_problem);

    auto* hint =
        new QLabel(QStringLiteral("编程助手只在这次运行中记住这个密码，不会把它保存到电脑上。"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_connect = buttons->button(QDialogButtonBox::Ok);
    m_connect->setText(QStringLiteral("连接"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_password, &QLineEdit::textChanged, this, &BoardPasswordDialog::check);
    // Runs once at construction, so Connect starts in the state that the empty field gives.
    check();
    setMinimumWidth(360);
}

void BoardPasswordDialog::check() {
    const QString problem = BoardSettings::webreplPasswordProblem(m_password->text());
    m_connect->setEnabled(problem.isEmpty());
    // Nothing typed yet is no mistake.
    m_problem->setText(m_password->text().isEmpty() ? QString() : problem);
}

QString BoardPasswordDialog::password() const {
    return m_password->text();
}

std::optional<QString> BoardPasswordDialog::ask(QWidget* parent, const QString& name, const QString& address,
                                                bool again) {
    BoardPasswordDialog dialog(name, address, again, parent);
    // The test is repeated after exec, so a password is returned only if it passes at the moment
    // the dialog closed, however the dialog was accepted.
    if (dialog.exec() != QDialog::Accepted ||
        !BoardSettings::webreplPasswordProblem(dialog.password()).isEmpty())
        return std::nullopt;
    return dialog.password();
}
