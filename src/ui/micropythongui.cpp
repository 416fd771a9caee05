#include "micropythongui.h"

#include "recentboards.h"

#include "boardcontrol.h"
#include "boardpassworddialog.h"
#include "boardsettingscommand.h"
#include "boardsettingsdialog.h"
#include "buildsettings.h"
#include "classwindow.h"
#include "currentfile.h"
#include "editormodes.h"
#include "filecommands.h"
#include "firmwareupgrade.h"
#include "guardedpage.h"
#include "helpcommands.h"
#include "meconnect.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "pagemessage.h"
#include "pageurls.h"
#include "plotdata.h"
#include "qtprompts.h"
#include "settingsfile.h"
#include "statedisplay.h"
#include "viewmenu.h"
#include "virtualcar.h"
#include "virtualcarwindow.h"
#include "windowfit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QWebChannel>
#include <QWebEngineView>

namespace {

const QString kSplitKey = QStringLiteral("window/split");

QWebEngineView* makeView(QWidget* parent, const QList<QUrl>& allowed) {
    auto* view = new QWebEngineView(parent);
    view->setPage(new GuardedPage(allowed, view));
    // A link dropped on a view would navigate away from our page.
    view->setAcceptDrops(false);
    ViewMenu::install(view);
    return view;
}

} // namespace

micropythongui::micropythongui(Prompts* prompts) : QMainWindow(nullptr) {
    if (!prompts) {
        m_ownPrompts = std::make_unique<QtPrompts>();
        prompts = m_ownPrompts.get();
    }
    m_prompts = prompts;

    setupUi(this);

    // On a screen too small for the designed size the window fills the free area instead, and the
    // toolbar keeps every button in view.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const WindowFit::Placement fit =
            WindowFit::placement(size(), screen->availableGeometry(), WindowFit::expectedFrame());
        resize(fit.size);
        move(fit.frameGeometry.topLeft());
        if (fit.maximized)
            setWindowState(windowState() | Qt::WindowMaximized);
    }
    new ToolBarFit(toolBar);

    // The toolbar's handlers, in the order the commands are wired.
    // (Each subsystem adds its connection here as it lands.)
    connect(actionconnet, &QAction::triggered, this, &micropythongui::connetwifi);
    connect(actiondownload, &QAction::triggered, this, &micropythongui::downloadcode);
    connect(actionruncode, &QAction::triggered, this, &micropythongui::runcode);
    connect(actionblack, &QAction::triggered, this, &micropythongui::blockcode);
    connect(actioncode, &QAction::triggered, this, &micropythongui::pythoncode);
    connect(actionsave, &QAction::triggered, this, &micropythongui::savexmlpj);
    connect(actionnew, &QAction::triggered, this, &micropythongui::newfile);
    connect(actionopen, &QAction::triggered, this, &micropythongui::openfile);
    connect(actionabout, &QAction::triggered, this, &micropythongui::aboutf);
    connect(actiontoural, &QAction::triggered, this, &micropythongui::toural);
    connect(actionupdate, &QAction::triggered, this, &micropythongui::updatesoftware);
    connect(actionboardcfg, &QAction::triggered, this, &micropythongui::boardsettings);

    actiondownload->setEnabled(false);
    actionruncode->setEnabled(false);
    actionboardcfg->setEnabled(false);

    // Every command lives on the toolbar, and nothing else would bring a hidden toolbar back.
    toolBar->toggleViewAction()->setEnabled(false);
    toolBar->toggleViewAction()->setVisible(false);

    // The teacher's view of the whole class; it needs no connected board.
    actionclass = new QAction(QIcon(QStringLiteral(":/icon/more_u.png")), QStringLiteral("全班小车"), this);
    actionclass->setObjectName(QStringLiteral("actionclass"));
    actionclass->setFont(actionopen->font());
    toolBar->addAction(actionclass);
    connect(actionclass, &QAction::triggered, this, &micropythongui::openclass);

    // Not one of the form's twelve: a board on the network has no car to show, so the action is in
    // view only while the board is the virtual one on this computer.
    actioncar = new QAction(QIcon(QStringLiteral(":/icon/car_u.png")), QStringLiteral("虚拟小车"), this);
    actioncar->setObjectName(QStringLiteral("actioncar"));
    actioncar->setFont(actionopen->font());
    actioncar->setVisible(false);
    toolBar->addAction(actioncar);
    connect(actioncar, &QAction::triggered, this, &micropythongui::opencar);

    static_cast<MainState&>(*this) = MainState();

    connectchoose = new meconnect(m_prompts);
    connect(connectchoose, &meconnect::dialogSignel, this, &micropythongui::connectwifi_emil);

    wifilabel = new QLabel(QStringLiteral("设备连接断开"), this);
    filepathlabel = new QLabel(fnamepath, this);
    Ui_MainWindow::statusBar->addPermanentWidget(wifilabel, 10);
    Ui_MainWindow::statusBar->addPermanentWidget(filepathlabel, 100);

    browser = makeView(this, {PageUrls::blockPage(), PageUrls::editorPage()});
    browser->load(PageUrls::blockPage());
    verticalLayout->addWidget(browser);
    connect(browser, &QWebEngineView::loadFinished, this, &micropythongui::onLoadFinished1);

    browser2 = makeView(this, {PageUrls::replPage()});
    browser2->load(PageUrls::replPage());
    replelayout->addWidget(browser2);
    connect(browser2, &QWebEngineView::loadFinished, this, &micropythongui::onLoadFinished2);

    // The user drags the divider between the editor and the terminal, and it stays where it was
    // left, from one run to the next. At first the terminal has about a third of the height: on a
    // school laptop's screen that leaves the plotter beside it tall enough to read.
    splitter->setStretchFactor(0, 16);
    splitter->setStretchFactor(1, 9);
    const QByteArray split =
        QSettings(SettingsFile::path(), QSettings::IniFormat).value(kSplitKey).toByteArray();
    if (split.isEmpty() || !splitter->restoreState(split))
        splitter->setSizes({640, 360});
    connect(splitter, &QSplitter::splitterMoved, this, [this] {
        QSettings(SettingsFile::path(), QSettings::IniFormat).setValue(kSplitKey, splitter->saveState());
    });

    channel1 = new QWebChannel(this);
    myObj1 = new MySharedObject();
    channel1->registerObject(QStringLiteral("bridge"), myObj1);
    browser->page()->setWebChannel(channel1);
    connect(myObj1, &MySharedObject::sendmsg, this, &micropythongui::get_jsmsg);

    channel = new QWebChannel(this);
    myObj = new MySharedObject();
    channel->registerObject(QStringLiteral("bridge"), myObj);
    browser2->page()->setWebChannel(channel);
    connect(myObj, &MySharedObject::sendmsg, this, &micropythongui::get_jsmsg);
    // Queued: the save dialog must not run inside the web channel's delivery, which would hold
    // back everything the pages send until it closed.
    connect(myObj, &MySharedObject::plotDataToSave, this, &micropythongui::saveplotdata,
            Qt::QueuedConnection);

    m_workbench.state = this;
    m_workbench.window = this;
    m_workbench.prompts = m_prompts;
    m_workbench.browser = browser;
    m_workbench.browser2 = browser2;
    m_workbench.myObj1 = myObj1;
    m_workbench.myObj = myObj;
    m_workbench.upper = new PageChannel(browser->page(), myObj1, this);
    m_workbench.lower = new PageChannel(browser2->page(), myObj, this);

    m_currentFile = std::make_unique<CurrentFile>(m_workbench);
    m_modes = std::make_unique<EditorModes>(m_workbench, *m_currentFile);
    m_files = std::make_unique<FileCommands>(m_workbench, *m_currentFile);
    m_board = std::make_unique<BoardControl>(
        m_workbench, [this] { savexmlpj(); }, [this] { connectchoose->openw(); });
    m_upgrade = std::make_unique<FirmwareUpgrade>(m_workbench, BuildSettings::upgradeFiles(),
                                                  [this] { return m_board->storeOutstanding(); });
    m_board->setUpgradeAwaitsReport([this] { return m_upgrade->awaitsReport(); });
    m_board->setPasswordAsker([this](const QString& name, const QString& address, bool again) {
        return BoardPasswordDialog::ask(this, name, address, again);
    });
    m_board->setBoardNameOf([this](const QString& address) {
        // The name a search found for the board at that address, if one did.
        const int i = connectchoose->ipaddr.indexOf(address);
        return i >= 0 && i < connectchoose->eqname.size() ? connectchoose->eqname.at(i) : QString();
    });
    m_boardSettings = std::make_unique<BoardSettingsCommand>(
        m_workbench, [this](const BoardSettings& current, BoardSettingsCommand::Source source) {
            return BoardSettingsDialog::edit(m_prompts, this, current, source);
        });
    m_help = std::make_unique<HelpCommands>(m_prompts, this, [this] { updateesp8266(); });

    // What the subsystems report, shown; the display hears each report before anyone else.
    m_display = std::make_unique<StateDisplay>(
        *this, StateDisplay::Widgets{wifilabel, filepathlabel, actionconnet, actiondownload, actionruncode,
                                     this, actionboardcfg});
    connect(m_modes.get(), &EditorModes::currentFileChanged, m_display.get(), &StateDisplay::showCurrentFile);
    connect(m_files.get(), &FileCommands::currentFileChanged, m_display.get(),
            &StateDisplay::showCurrentFile);
    connect(m_currentFile.get(), &CurrentFile::unsavedChanged, m_display.get(), &StateDisplay::showUnsaved);
    connect(m_board.get(), &BoardControl::linkChanged, m_display.get(), &StateDisplay::showLink);
    connect(m_board.get(), &BoardControl::linkConnecting, m_display.get(), &StateDisplay::showConnecting);
    connect(m_board.get(), &BoardControl::runningChanged, m_display.get(), &StateDisplay::showRunning);
    connect(m_board.get(), &BoardControl::linkChanged, this, &micropythongui::boardLinkChanged);
    // The status bar names the board: as the dialog knew it, else as the board tells after the login.
    m_nameQuery = new BoardNameQuery(DiscoveryNetwork(), this);
    connect(m_nameQuery, &BoardNameQuery::answered, this, &micropythongui::boardNamed);
    connect(m_board.get(), &BoardControl::linkConnecting, this, [this](const QString& address) {
        m_linkBoard = {connectchoose->nameOf(address), address};
        m_display->showBoard(m_linkBoard.name, m_linkBoard.address);
    });
    connect(m_board.get(), &BoardControl::downloadBusyChanged, m_display.get(),
            &StateDisplay::showDownloadBusy);
    connect(m_upgrade.get(), &FirmwareUpgrade::transferConfirmed, m_display.get(),
            &StateDisplay::showUpgradeTransfer);
    connect(m_upgrade.get(), &FirmwareUpgrade::finished, m_display.get(), &StateDisplay::showUpgradeEnded);

    // The upgrade and board control hear of each other.
    connect(m_board.get(), &BoardControl::upgradeTransferReported, m_upgrade.get(),
            &FirmwareUpgrade::transferReported);
    connect(m_board.get(), &BoardControl::linkChanged, m_upgrade.get(), [this](bool up) {
        if (!up)
            m_upgrade->linkLost();
    });
    connect(m_upgrade.get(), &FirmwareUpgrade::stoppingProgram, m_board.get(), &BoardControl::markNotRunning);
    connect(m_boardSettings.get(), &BoardSettingsCommand::stoppingProgram, m_board.get(),
            &BoardControl::markNotRunning);
    connect(m_boardSettings.get(), &BoardSettingsCommand::webreplPasswordStored, m_board.get(),
            &BoardControl::boardPasswordStored);
}

micropythongui::~micropythongui() {
    // The bridges have no parent; the channels that publish them go first.
    delete channel1;
    delete channel;
    delete myObj1;
    delete myObj;
    delete connectchoose;
    delete carwindow;
    delete classwindow;
}

QMenu* micropythongui::createPopupMenu() {
    // The window's own menu offers nothing but hiding the toolbar.
    return nullptr;
}

void micropythongui::closeEvent(QCloseEvent* event) {
    if (!m_prompts->confirm(this, QStringLiteral("提示"), QStringLiteral("确认退出软件吗?")) ||
        !m_files->mayClose()) {
        event->ignore();
        return;
    }
    // The class window asks itself whether to end an action under way.
    if (classwindow && classwindow->isVisible() && !classwindow->close()) {
        event->ignore();
        return;
    }
    m_board->closeHook();
    // The connection dialog is a window of its own: left open it would keep the program running,
    // and its Connect would still log the hidden page in to a board.
    connectchoose->close();
    if (carwindow)
        carwindow->close();
    event->accept();
}

void micropythongui::onLoadFinished1(bool ok) {
    m_modes->upperLoadFinished(ok);
}

void micropythongui::pythoncode() {
    m_modes->pythoncode();
}

void micropythongui::blockcode() {
    m_modes->blockcode();
}

void micropythongui::savexmlpj() {
    m_files->savexmlpj();
}

void micropythongui::newfile() {
    m_files->newfile();
}

void micropythongui::openfile() {
    m_files->openfile();
}

void micropythongui::onLoadFinished2(bool ok) {
    if (ok)
        loadf = true;
}

void micropythongui::mess(const QString& text) {
    m_prompts->notice(this, QStringLiteral("提示"), text);
}

void micropythongui::get_jsmsg(const QVariant& message) {
    if (PageMessages::parse(message.toString()) == PageMessage::CodeChanged)
        m_currentFile->pageChanged();
    m_board->get_jsmsg(message);
}

void micropythongui::connetwifi() {
    m_board->connetwifi();
}

void micropythongui::connectwifi_emil(int flag, const QString& address) {
    m_board->connectwifi_emil(flag, address);
}

void micropythongui::downloadcode() {
    m_board->downloadcode();
}

void micropythongui::runcode() {
    m_board->runcode();
}

void micropythongui::updateesp8266() {
    m_upgrade->updateesp8266();
}

void micropythongui::boardsettings() {
    m_boardSettings->boardsettings();
}

void micropythongui::aboutf() {
    m_help->aboutf();
}

void micropythongui::toural() {
    m_help->toural();
}

void micropythongui::updatesoftware() {
    m_help->updatesoftware();
}

void micropythongui::setBrowserLauncher(std::function<bool(const QUrl&)> launcher) {
    m_help->setLauncher(std::move(launcher));
}

void micropythongui::boardNamed(const QHostAddress& address, const QString& name) {
    const BoardAddressText linked = parseBoardAddress(m_linkBoard.address);
    if (!wificonnetct || !linked.address.isEqual(address, QHostAddress::TolerantConversion))
        return; // an answer for a link that is gone
    m_linkBoard.name = name;
    m_display->showBoard(name, m_linkBoard.address);
    rememberBoard();
}

void micropythongui::rememberBoard() {
    // Only a board the user chose in the dialog is one to offer there again.
    if (connectchoose->dialled() == m_linkBoard.address)
        RecentBoards::remember(m_linkBoard);
}

void micropythongui::boardLinkChanged(bool up) {
    if (up && !m_linkBoard.address.isEmpty()) {
        rememberBoard();
        const BoardAddressText linked = parseBoardAddress(m_linkBoard.address);
        if (m_linkBoard.name.isEmpty() && linked.kind == BoardAddressText::Kind::Address)
            m_nameQuery->ask(linked.address);
    }
    const bool local = VirtualCar::isOnThisComputer(url);
    actioncar->setVisible(local);
    // Opened beside the main window, which keeps the focus the user had.
    if (up && local)
        showcar(false);
}

void micropythongui::opencar() {
    showcar(true);
}

void micropythongui::showcar(bool activate) {
    if (!carwindow) {
        carwindow = new VirtualCarWindow(VirtualCar::pageUrl(carport));
        carwindow->setWindowIcon(windowIcon());
        // The program ends with its main window, whether or not the car is still in view.
        carwindow->setAttribute(Qt::WA_QuitOnClose, false);
    }
    carwindow->open(activate);
}

void micropythongui::saveplotdata(const QString& csv) {
    PlotData::save(*m_prompts, this, csv);
}

void micropythongui::openclass() {
    if (!classwindow) {
        classwindow = new ClassWindow(m_workbench, m_classNetwork);
        classwindow->setWindowIcon(windowIcon());
        classwindow->setAttribute(Qt::WA_QuitOnClose, false);
        classwindow->setKnownPasswords([this](const QString& address, const QString& name) {
            return m_board->knownPassword(address, name);
        });
    }
    classwindow->open();
}
