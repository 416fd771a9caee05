#pragma once

#include "discovery.h"

#include "mainstate.h"
#include "ui_micropython.h"
#include "virtualcar.h"
#include "workbench.h"

#include <QMainWindow>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class BoardControl;
class BoardSettingsCommand;
class ClassWindow;
class CurrentFile;
class EditorModes;
class FileCommands;
class FirmwareUpgrade;
class HelpCommands;
class MySharedObject;
class PageChannel;
class Prompts;
class QLabel;
class StateDisplay;
class VirtualCarWindow;
class QWebChannel;
class QWebEngineView;
class meconnect;

// The one main window. It lays out the form, owns the views, bridges, channels and the shared
// state, wires the toolbar to the commands of each subsystem and asks before it closes. The command
// logic itself lives in the subsystems' folders.
class micropythongui final : public QMainWindow, public Ui_MainWindow, public MainState {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(micropythongui)

public:
    // prompts: how the window asks the user and waits; the real boxes when null.
    explicit micropythongui(Prompts* prompts = nullptr);
    ~micropythongui() override;

    // Editor modes and the file commands; savexmlpj is also the first step of Download.
    void pythoncode();
    void blockcode();
    void savexmlpj();
    void newfile();
    void openfile();

    // Board control, the firmware upgrade and help.
    void connetwifi();
    void connectwifi_emil(int flag, const QString& address);
    void downloadcode();
    void runcode();
    void updateesp8266();
    // The connected board's own name and network.
    void boardsettings();
    void aboutf();
    void toural();
    void updatesoftware();
    // Where help addresses open (the user's browser unless replaced).
    void setBrowserLauncher(std::function<bool(const QUrl&)> launcher);

    // The window of the virtual board's car; opened on connecting to a board on this computer.
    void opencar();
    // The window 全班小车: every board of the class and the actions on many boards at once.
    void openclass();
    // Where the class window looks for boards (the machine's own networks unless replaced).
    void setClassDiscovery(DiscoveryNetwork network) { m_classNetwork = std::move(network); }
    void showcar(bool activate);
    // The REPL page's plotter data, saved where the user chooses.
    void saveplotdata(const QString& csv);

    void onLoadFinished1(bool ok);
    void onLoadFinished2(bool ok);
    void mess(const QString& text);
    void get_jsmsg(const QVariant& message);

    Prompts* prompts() const { return m_prompts; }
    PageChannel* upperChannel() const { return m_workbench.upper; }
    PageChannel* lowerChannel() const { return m_workbench.lower; }

    QLabel* wifilabel = nullptr;
    QLabel* filepathlabel = nullptr;
    QWebEngineView* browser = nullptr;
    QWebEngineView* browser2 = nullptr;
    meconnect* connectchoose = nullptr; // top-level of its own, so the window deletes it
    // Shown on the toolbar after the twelve actions, only while the board is on this computer.
    QAction* actioncar = nullptr;
    VirtualCarWindow* carwindow = nullptr; // top-level of its own, made on first use
    // Where the car window finds the virtual board's car on 127.0.0.1 (where scripts/run.sh has it
    // served unless told otherwise, as a test does for a board of its own).
    quint16 carport = VirtualCar::kStatePort;
    QAction* actionclass = nullptr;
    ClassWindow* classwindow = nullptr; // top-level of its own, made on first use
    QWebChannel* channel1 = nullptr;
    QWebChannel* channel = nullptr;
    MySharedObject* myObj1 = nullptr;
    MySharedObject* myObj = nullptr;

    QMenu* createPopupMenu() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Prompts> m_ownPrompts;
    Prompts* m_prompts = nullptr;
    Workbench m_workbench;
    std::unique_ptr<CurrentFile> m_currentFile;
    std::unique_ptr<EditorModes> m_modes;
    std::unique_ptr<FileCommands> m_files;
    std::unique_ptr<BoardControl> m_board;
    std::unique_ptr<FirmwareUpgrade> m_upgrade;
    std::unique_ptr<BoardSettingsCommand> m_boardSettings;
    std::unique_ptr<HelpCommands> m_help;
    std::unique_ptr<StateDisplay> m_display;
    // The board the link is for, and where its name is asked when the dialog did not know it.
    BoardReply m_linkBoard;
    BoardNameQuery* m_nameQuery = nullptr;
    void boardNamed(const QHostAddress& address, const QString& name);
    void rememberBoard();
    DiscoveryNetwork m_classNetwork;
    void boardLinkChanged(bool up);
};
