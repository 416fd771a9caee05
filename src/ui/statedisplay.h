#pragma once

#include <QObject>
#include <QString>

struct MainState;
class QAction;
class QLabel;
class QWidget;

// Shows in the window what the subsystems report: the current file and whether it has unsaved
// changes in the title, the link and upgrade state in the status bar's first label, the current
// file in its second, the Connect action's icon and text, whether Download, Run and the board's
// settings can be pressed and what Run says. The subsystems only report; after start-up these
// widgets change here and nowhere else.
class StateDisplay final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StateDisplay)

public:
    struct Widgets {
        QLabel* wifilabel = nullptr;
        QLabel* filepathlabel = nullptr;
        QAction* actionconnet = nullptr;
        QAction* actiondownload = nullptr;
        QAction* actionruncode = nullptr;
        QWidget* window = nullptr;
        QAction* actionboardcfg = nullptr;
    };

    // The program's name, first in the title.
    static QString programName();

    StateDisplay(const MainState& state, const Widgets& widgets, QObject* parent = nullptr);

    void showLink(bool up);
    void showConnecting(const QString& address);
    // The board the link is for: its name (empty while unknown) and address. The link's state in the
    // status bar names it.
    void showBoard(const QString& name, const QString& address);
    void showRunning(bool running);
    void showDownloadBusy(bool busy);
    void showUpgradeTransfer();
    // After an upgrade the label shows the link again, whatever happened to it meanwhile.
    void showUpgradeEnded();
    void showCurrentFile(const QString& path);
    void showUnsaved(bool unsaved);

private:
    void showTitle();

    void setConnectIcon(const QString& path);
    QString linkText() const;

    const MainState& m_state;
    Widgets m_widgets;
    QString m_path;
    QString m_board; // "name (address)", or the address alone
    bool m_unsaved = false;
};
