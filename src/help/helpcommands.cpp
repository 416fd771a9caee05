#include "helpcommands.h"

#include "buildsettings.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>

HelpCommands::HelpCommands(QWidget* window, std::function<void()> upgrade, Launcher launcher, QObject* parent)
    : QObject(parent), m_window(window), m_upgrade(std::move(upgrade)) {
    setLauncher(std::move(launcher));
}

void HelpCommands::setLauncher(Launcher launcher) {
    if (!launcher)
        launcher = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    m_launcher = std::move(launcher);
}

QString HelpCommands::aboutText() {
    return BuildSettings::makerName() + QLatin1Char('\n') + BuildSettings::makerSite() + QLatin1Char('\n') +
           QStringLiteral("Version:1.68V");
}

QUrl HelpCommands::tutorialIndexUrl() {
    return QUrl(QStringLiteral("https://") + BuildSettings::helpSite() +
                QStringLiteral("/velmor7_help/index.html"));
}

QUrl HelpCommands::onlineTutorialUrl() {
    return QUrl(QStringLiteral("https://") + BuildSettings::helpSite() +
                QStringLiteral("/velmor7_help/Velmor-Pthon.pdf"));
}

QUrl HelpCommands::downloadUrl() {
    return QUrl(QStringLiteral("http://") + BuildSettings::makerSite() + QStringLiteral("/download.html"));
}

QUrl HelpCommands::localTutorialUrl() {
    // A valid file URL (three slashes, however the working directory is spelt).
    return QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("doc/VelmorPthon.html")));
}

void HelpCommands::aboutf() {
    QMessageBox::about(m_window, QStringLiteral("关于"), aboutText());
}

void HelpCommands::toural() {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("教程"));
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("请选择需要的教程版本！\n") + tutorialIndexUrl().toString());
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Open | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("本地离线教程"));
    box.button(QMessageBox::Open)->setText(QStringLiteral("在线教程"));
    connect(&box, &QMessageBox::buttonClicked, this, &HelpCommands::popub_toural);
    box.exec();
}

void HelpCommands::popub_toural(QAbstractButton* button) {
    const QString text = button ? button->text() : QString();
    if (text == QStringLiteral("本地离线教程"))
        m_launcher(localTutorialUrl());
    else if (text == QStringLiteral("在线教程"))
        m_launcher(onlineTutorialUrl());
}

void HelpCommands::updatesoftware() {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("升级"));
    box.setText(QStringLiteral("请选择需要升级的软件！"));
    box.setIcon(QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Open | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("升级IDE"));
    box.button(QMessageBox::Open)->setText(QStringLiteral("升级主板固件"));
    connect(&box, &QMessageBox::buttonClicked, this, &HelpCommands::popup_button);
    box.exec();
}

void HelpCommands::popup_button(QAbstractButton* button) {
    const QString text = button ? button->text() : QString();
    if (text == QStringLiteral("升级IDE"))
        m_launcher(downloadUrl());
    else if (text == QStringLiteral("升级主板固件"))
        m_upgrade();
}
