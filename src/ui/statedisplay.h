#pragma once

#include <QObject>
#include <QString>

struct MainState;
class QAction;
class QLabel;

// Shows in the window what the subsystems report: the link and upgrade state in the status bar's
// first label, the current file in its second, the Connect action's icon and text, whether
// Download and Run can be pressed and what Run says. The subsystems only report; after start-up
// these widgets change here and nowhere else.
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
    };

    StateDisplay(const MainState& state, const Widgets& widgets, QObject* parent = nullptr);

    void showLink(bool up);
    void showRunning(bool running);
    void showDownloadBusy(bool busy);
    void showUpgradeTransfer();
    // After an upgrade the label shows the link again, whatever happened to it meanwhile.
    void showUpgradeEnded();
    void showCurrentFile(const QString& path);

private:
    void setConnectIcon(const QString& path);

    const MainState& m_state;
    Widgets m_widgets;
};
