/*
 * Answers the Help menu's commands: the About box, a tutorial chooser and an update chooser, each
 * shown through the prompts object. A chooser reports a click as the text of its button, and the
 * handler compares that text with the same literals the chooser was given, so renaming a button
 * means changing it in both places. Every web address goes through openExternal and the launcher,
 * and a failed launch ends in a notice that shows the address. The local tutorial opens instead in
 * a single TutorialWindow, made on first use and reused after that.
 */
#include "helpcommands.h"

#include "buildsettings.h"
#include "datafolders.h"
#include "prompts.h"
#include "tutorialwindow.h"

#include <QDesktopServices>
#include <QFileInfo>

HelpCommands::HelpCommands(Prompts* prompts, QWidget* window, std::function<void()> upgrade,
                           Launcher launcher, QObject* parent)
    : QObject(parent), m_prompts(prompts), m_window(window), m_upgrade(std::move(upgrade)) {
    // Going through setLauncher means that an empty launcher passed here also gets the system
    // default.
    setLauncher(std::move(launcher));
}

HelpCommands::~HelpCommands() {
    // m_tutorial is a QPointer: if the window, its parent, has already destroyed it, the pointer
    // reads null here and the delete does nothing.
    delete m_tutorial;
}

void HelpCommands::setLauncher(Launcher launcher) {
    if (!launcher)
        launcher = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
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
    // A valid file URL (three slashes, however the folder is spelt).
    return QUrl::fromLocalFile(DataFolders::locate(QStringLiteral("doc/VelmorPthon.html")));
}

QString HelpCommands::unopenedAddressText(const QUrl& url) {
    return QStringLiteral("无法打开浏览器。请复制下面的地址，在浏览器中打开：\n") + url.toString();
}

void HelpCommands::aboutf() {
    m_prompts->about(m_window, QStringLiteral("关于"), aboutText());
}

void HelpCommands::toural() {
    Prompts::Chooser chooser;
    chooser.title = QStringLiteral("教程");
    // The index address is there to read, not a link.
    chooser.text = QStringLiteral("请选择需要的教程版本！\n") + tutorialIndexUrl().toString();
    chooser.textFormat = Qt::PlainText;
    chooser.okText = QStringLiteral("本地离线教程");
    chooser.openText = QStringLiteral("在线教程");
    m_prompts->choose(chooser, [this](const QString& clicked) { popub_toural(clicked); });
}

void HelpCommands::popub_toural(const QString& clicked) {
    // Any text other than the two button labels does nothing.
    if (clicked == QStringLiteral("本地离线教程"))
        showLocalTutorial();
    else if (clicked == QStringLiteral("在线教程"))
        openExternal(onlineTutorialUrl());
}

void HelpCommands::showLocalTutorial() {
    const QUrl file = localTutorialUrl();
    // The file is checked before the window is made, so a missing tutorial gives a notice with its
    // full path instead of an empty window.
    if (!QFileInfo(file.toLocalFile()).isFile()) {
        m_prompts->informationOk(m_window, QStringLiteral("提示"),
                                 QStringLiteral("找不到本地离线教程：\n") + file.toLocalFile());
        return;
    }
    // Links leaving the tutorial window come back to this object's openExternal, so they get the
    // same launcher and the same notice.
    if (!m_tutorial)
        m_tutorial = new TutorialWindow([this](const QUrl& url) { openExternal(url); }, m_window);
    m_tutorial->showTutorial(file);
}

void HelpCommands::openExternal(const QUrl& url) {
    if (!m_launcher(url))
        m_prompts->informationOk(m_window, QStringLiteral("提示"), unopenedAddressText(url));
}

void HelpCommands::updatesoftware() {
    Prompts::Chooser chooser;
    chooser.title = QStringLiteral("升级");
    chooser.text = QStringLiteral("请选择需要升级的软件！");
    chooser.okText = QStringLiteral("升级IDE");
    chooser.openText = QStringLiteral("升级主板固件");
    m_prompts->choose(chooser, [this](const QString& clicked) { popup_button(clicked); });
}

void HelpCommands::popup_button(const QString& clicked) {
    if (clicked == QStringLiteral("升级IDE"))
        openExternal(downloadUrl());
    else if (clicked == QStringLiteral("升级主板固件"))
        m_upgrade();
}
