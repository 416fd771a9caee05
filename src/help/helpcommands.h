#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class Prompts;
class QWidget;

// The About box, the tutorial chooser and the update chooser, shown through the prompts. Addresses
// go to the user's browser through the launcher, which tests replace.
class HelpCommands final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HelpCommands)

public:
    using Launcher = std::function<void(const QUrl&)>;

    // window: parent of the About box; upgrade: the firmware upgrade; launcher: opens an address in
    // the browser (the system's when empty).
    HelpCommands(Prompts* prompts, QWidget* window, std::function<void()> upgrade, Launcher launcher = {},
                 QObject* parent = nullptr);

    void aboutf();
    void toural();
    // Click handlers of the two choosers, given the text of the clicked button.
    void popub_toural(const QString& clicked);
    void updatesoftware();
    void popup_button(const QString& clicked);

    void setLauncher(Launcher launcher);

    static QString aboutText();
    static QUrl tutorialIndexUrl();
    static QUrl onlineTutorialUrl();
    static QUrl downloadUrl();
    // The local tutorial below the current working directory.
    static QUrl localTutorialUrl();

private:
    Prompts* m_prompts;
    QWidget* m_window;
    std::function<void()> m_upgrade;
    Launcher m_launcher;
};
