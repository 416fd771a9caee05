#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QAbstractButton;
class QWidget;

// The About box, the tutorial chooser and the update chooser. Addresses go to the user's browser
// through the launcher, which tests replace.
class HelpCommands final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HelpCommands)

public:
    using Launcher = std::function<void(const QUrl&)>;

    // upgrade: the firmware upgrade; launcher: opens an address in the browser (the system's when empty).
    HelpCommands(QWidget* window, std::function<void()> upgrade, Launcher launcher = {}, QObject* parent = nullptr);

    void aboutf();
    void toural();
    void popub_toural(QAbstractButton* button);
    void updatesoftware();
    void popup_button(QAbstractButton* button);

    void setLauncher(Launcher launcher);

    static QString aboutText();
    static QUrl tutorialIndexUrl();
    static QUrl onlineTutorialUrl();
    static QUrl downloadUrl();
    // The local tutorial below the current working directory.
    static QUrl localTutorialUrl();

private:
    QWidget* m_window;
    std::function<void()> m_upgrade;
    Launcher m_launcher;
};
