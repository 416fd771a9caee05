/*
 * Edits a board's six settings in a modal form. edit() loads the current values along with a note
 * on where they came from, runs the dialog, and reads the fields back only when it was accepted.
 * Acceptance goes through the overridden accept(), which asks BoardSettings::problem about the
 * typed values and, while there is a problem, keeps the dialog open with a warning; so edit()
 * never returns settings that failed that check at closing. Secret fields hide their text and keep
 * it inside the field.
 */
#include "boardsettingsdialog.h"

#include "prompts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Makes one form field with an object name to find it by; secret fields show only echo characters.
QLineEdit* field(QWidget* parent, const QString& objectName, bool secret) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    if (secret) {
        edit->setEchoMode(QLineEdit::Password);
        // Nothing of a password leaves the field: no copy, no drag.
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        edit->setDragEnabled(false);
    }
    return edit;
}

} // namespace

BoardSettingsDialog::BoardSettingsDialog(Prompts* prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts) {
    setObjectName(QStringLiteral("boardsettingsdialog"));
    setWindowTitle(QStringLiteral("小车设置"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    // The file name comes from BoardSettings, so this text follows it if it changes.
    auto* intro = new QLabel(QStringLiteral("这些设置保存在小车自己的 %1 文件里，升级固件不会改动它们。")
                                 .arg(BoardSettings::fileName()),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_source = new QLabel(this);
    m_source->setObjectName(QStringLiteral("source"));
    m_source->setWordWrap(true);
    layout->addWidget(m_source);

    auto* form = new QFormLayout;
    m_name = field(this, QStringLiteral("name"), false);
    m_ssid = field(this, QStringLiteral("ssid"), false);
    m_password = field(this, QStringLiteral("password"), true);
    m_apSsid = field(this, QStringLiteral("apSsid"), false);
    m_apPassword = field(this, QStringLiteral("apPassword"), true);
    m_webreplPassword = field(this, QStringLiteral("webreplPassword"), true);
    form->addRow(QStringLiteral("小车名字："), m_name);
    form->addRow(QStringLiteral("无线网络名称："), m_ssid);
    form->addRow(QStringLiteral("无线网络密码："), m_password);
    form->addRow(QStringLiteral("热点名称："), m_apSsid);
    form->addRow(QStringLiteral("热点密码："), m_apPassword);
    form->addRow(QStringLiteral("连接密码："), m_webreplPassword);
    layout->addLayout(form);
    // The upper limit in the hint is kMaxWebreplPassword, filled in at run time, so the text shows
    // whatever that constant holds.
    auto* hint = new QLabel(
        QStringLiteral("小车开机时先加入这个无线网络；加入不了时，自己打开热点（热点密码至少 8 个字符）。\n"
                       "连接密码是电脑连接这辆小车时要用的密码，1 到 %1 个字符；不填则用编程助手的默认密码。")
            .arg(BoardSettings::kMaxWebreplPassword),
        this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("保存到小车"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // Ok is routed to this class's accept, the one that checks the values, so the buttons'
    // accepted signal never closes the dialog without that check.
    connect(buttons, &QDialogButtonBox::accepted, this, &BoardSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &BoardSettingsDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

void BoardSettingsDialog::setSettings(const BoardSettings& settings, BoardSettingsCommand::Source source) {
    m_name->setText(settings.name);
    m_ssid->setText(settings.ssid);
    m_password->setText(settings.password);
    m_apSsid->setText(settings.apSsid);
    m_apPassword->setText(settings.apPassword);
    m_webreplPassword->setText(settings.webreplPassword);
    // The note under the intro says which settings the fields hold; a Source outside these three
    // cases leaves the note as it was.
    switch (source) {
    case BoardSettingsCommand::Source::Own:
        m_source->setText(QStringLiteral("下面是这辆小车现在的设置。"));
        break;
    case BoardSettingsCommand::Source::Defaults:
        m_source->setText(QStringLiteral("这辆小车还没有自己的设置，下面是固件里的默认设置。"));
        break;
    case BoardSettingsCommand::Source::Damaged:
        m_source->setText(
            QStringLiteral("小车上的设置文件已损坏，小车现在用的是默认设置（显示在下面）；保存后就修好了。"));
        break;
    }
}

BoardSettings BoardSettingsDialog::settings() const {
    BoardSettings s;
    // Fields are read as typed, without trimming; an empty field gives an empty string, and what
    // that means is left to BoardSettings.
    s.name = m_name->text();
    s.ssid = m_ssid->text();
    s.password = m_password->text();
    s.apSsid = m_apSsid->text();
    s.apPassword = m_apPassword->text();
    s.webreplPassword = m_webreplPassword->text();
    return s;
}

void BoardSettingsDialog::accept() {
    const QString problem = settings().problem();
    // On a problem the dialog stays open with everything typed still in it, and the warning is
    // parented to the dialog so it shows above it.
    if (!problem.isEmpty()) {
        m_prompts->warningOk(this, QStringLiteral("小车设置"), problem);
        return;
    }
    QDialog::accept();
}

std::optional<BoardSettings> BoardSettingsDialog::edit(Prompts* prompts, QWidget* parent,
                                                       const BoardSettings& current,
                                                       BoardSettingsCommand::Source source) {
    BoardSettingsDialog dialog(prompts, parent);
    dialog.setSettings(current, source);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.settings();
}
