#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class Prompts;
class QWidget;
class TutorialWindow;

// The About box, the tutorial chooser and the update chooser, shown through the prompts. The local
// tutorial opens in a window of the program's own; web addresses go to the user's browser through
// the launcher, which tests replace, and where the system cannot open them a notice shows the
// address so that it can be copied.
class HelpCommands final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HelpCommands)

public:
    // Opens an address in the browser; false when the system could not.
    using Launcher = std::function<bool(const QUrl&)>;

    // window: parent of the About box, the notices and the tutorial window; upgrade: the firmware
    // upgrade; launcher: opens an address in the browser (the system's when empty).
    HelpCommands(Prompts* prompts, QWidget* window, std::function<void()> upgrade, Launcher launcher = {},
                 QObject* parent = nullptr);
    ~HelpCommands() override;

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
    // The local tutorial in the data folders (DataFolders).
    static QUrl localTutorialUrl();

    // The text of the notice shown when the system cannot open an address.
    static QString unopenedAddressText(const QUrl& url);

private:
    void showLocalTutorial();
    // Hands a web address to the launcher, and says where it could not go.
    void openExternal(const QUrl& url);

    Prompts* m_prompts;
    QWidget* m_window;
    std::function<void()> m_upgrade;
    Launcher m_launcher;
    // Made when first asked for, over the window; goes with these commands.
    QPointer<TutorialWindow> m_tutorial;
};
