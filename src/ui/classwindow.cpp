/*
 * Shows every board a ClassScan finds in one table, sorted by IPv4 address, and runs one
 * ClassAction at a time on the selected rows through ClassLinks. A button leads to run(), which
 * turns the chosen rows into targets with candidate passwords and marks them working. It then
 * creates the action and wires its signals back into the rows; finished re-enables the buttons and
 * starts a fresh scan. m_rows and the table's rows correspond index for index, and scan numbering
 * decides whether a scan's busy flag can be trusted or may only reflect the window's own links.
 * Passwords live in memory until the window closes.
 */
#include "classwindow.h"

#include "boardsettings.h"
#include "buildsettings.h"
#include "classlinks.h"
#include "datafolders.h"
#include "mainstate.h"
#include "pagechannel.h"
#include "prompts.h"
#include "textfiles.h"
#include "workbench.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {
// Used both as the window title and as the title of every prompt this window shows.
const QString kTitle = QStringLiteral("全班小车");

// The object name lets each button be found by name; the button is owned by parent and placed in
// layout.
QPushButton* button(QWidget* parent, QLayout* layout, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    layout->addWidget(b);
    return b;
}

quint32 addressOrder(const QString& address) {
    return QHostAddress(address).toIPv4Address();
}
} // namespace

ClassWindow::ClassWindow(Workbench& wb, DiscoveryNetwork network)
    : QWidget(nullptr), m_wb(wb), m_scan(new ClassScan(std::move(network), this)),
      m_links(new ClassLinks(this)), m_rescan(new QTimer(this)) {
    setObjectName(QStringLiteral("classwindow"));
    setWindowTitle(kTitle);
    resize(900, 560);
    // Compared with each board's version in showRow to mark the boards that need an upgrade.
    m_programVersion = ClassScan::ownFirmwareVersion();

    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout();
    QPushButton* searchButton = button(this, buttons, "search", QStringLiteral("搜索"));
    QPushButton* selectAll = button(this, buttons, "selectall", QStringLiteral("全选"));
    // The indices of this list are used by the connects below, so their order must match;
    // setButtonsEnabled disables these six while an action runs, leaving search and select all
    // usable.
    m_actionButtons << button(this, buttons, "upgrade", QStringLiteral("升级固件"))
                    << button(this, buttons, "download", QStringLiteral("下载程序"))
                    << button(this, buttons, "stopall", QStringLiteral("全部停止"))
                    << button(this, buttons, "rename", QStringLiteral("依次命名"))
                    << button(this, buttons, "setpassword", QStringLiteral("设置连接密码"))
                    << button(this, buttons, "retry", QStringLiteral("重试失败的"));
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("boards"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("名字"), QStringLiteral("地址"),
                                        QStringLiteral("固件版本"), QStringLiteral("状态"),
                                        QStringLiteral("进度"), QStringLiteral("结果")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The table only displays; every cell is written by showRow or by the action's signals.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    layout->addWidget(m_status);

    connect(searchButton, &QPushButton::clicked, this, &ClassWindow::search);
    connect(selectAll, &QPushButton::clicked, m_table, &QTableWidget::selectAll);
    connect(m_actionButtons[0], &QPushButton::clicked, this, &ClassWindow::upgradeSelected);
    connect(m_actionButtons[1], &QPushButton::clicked, this, &ClassWindow::downloadSelected);
    connect(m_actionButtons[2], &QPushButton::clicked, this, &ClassWindow::stopSelected);
    connect(m_actionButtons[3], &QPushButton::clicked, this, &ClassWindow::renameSelected);
    connect(m_actionButtons[4], &QPushButton::clicked, this, &ClassWindow::setPasswordSelected);
    connect(m_actionButtons[5], &QPushButton::clicked, this, &ClassWindow::retryFailed);

    connect(m_scan, &ClassScan::found, this, &ClassWindow::showScan);
    m_rescan->setInterval(kRescanMs);
    connect(m_rescan, &QTimer::timeout, this, &ClassWindow::search);
    // The cell shows the step text stored under UserRole by boardProgress, followed by the clamped
    // percent, so a step "x" at 130 reads "x 100%". Rows that are not working are skipped, so a
    // late report cannot overwrite a finished result.
    connect(m_links, &ClassLinks::progressed, this, [this](const QString& address, int percent) {
        const int row = rowOf(address);
        if (row < 0 || !m_rows[row].working)
            return;
        QTableWidgetItem* item = m_table->item(row, Progress);
        item->setText(QStringLiteral("%1 %2%")
                          .arg(item->data(Qt::UserRole).toString())
                          .arg(std::clamp(percent, 0, 100)));
    });
    // run() checks m_links->isReady() and waits for ready if the load has not finished.
    m_links->load();
}

ClassWindow::~ClassWindow() {
    // Stops an action still under way so its links close with the window.
    if (m_action)
        m_action->abort();
}

void ClassWindow::open() {
    show();
    raise();
    activateWindow();
    // The first scan starts at once; the timer repeats it every kRescanMs.
    search();
    m_rescan->start();
}

void ClassWindow::search() {
    // Only one scan runs at a time: a request during a scan is remembered and made when showScan
    // has shown its result.
    if (m_scan->isRunning()) {
        m_scanAgain = true;
        return;
    }
    // Scans get numbers 1, 2, 3 in order; since none overlap, m_runningScan is the one whose
    // result arrives next.
    m_runningScan = ++m_scans;
    m_scan->scan();
}

void ClassWindow::closeEvent(QCloseEvent* event) {
    // Closing during an action needs confirmation; refusing keeps the window open and the action
    // running.
    if (actionRunning()) {
        if (!m_wb.prompts->confirm(this, kTitle,
                                   QStringLiteral("%1还没有完成，确定停止并关闭窗口吗？\n"
                                                  "正在写入的文件不会留下半个。")
                                       .arg(title(m_action->kind())))) {
            event->ignore();
            return;
        }
        m_action->abort();
    }
    m_rescan->stop();
    // Clears the typed, worked and new passwords, so a retry after reopening must ask again.
    forgetPasswords();
    event->accept();
}

void ClassWindow::forgetPasswords() {
    m_typedPassword.clear();
    m_worked.clear();
    m_newPassword.clear();
}

QStringList ClassWindow::passwordsFor(const ClassBoard& board) const {
    // The one it took last in this window, the one the main window knows for it, the build's, and
    // the one typed for the class.
    QStringList out;
    // Empty and duplicate entries are dropped while keeping the order. For example, worked "a",
    // known "a", build "b" and typed "" give ["a", "b"].
    auto add = [&out](const QString& p) {
        if (!p.isEmpty() && !out.contains(p))
            out << p;
    };
    add(m_worked.value(board.address));
    if (m_knownPassword)
        add(m_knownPassword(board.address, board.name).value_or(QString()));
    add(BuildSettings::webreplPassword());
    add(m_typedPassword);
    return out;
}

void ClassWindow::askPassword(int boards) {
    // The password dialog is modal and runs its own event loop, so the action may end or be
    // replaced meanwhile; the guard drops an answer that no longer belongs to the current action.
    const QPointer<ClassAction> action(m_action.get());
    const std::optional<QString> typed =
        m_wb.prompts->password(this, {kTitle,
                                      QStringLiteral("有 %1 辆小车拒绝了连接密码。请输入它们的连接密码"
                                                     "（全班用同一个密码时，输入一次即可）：\n"
                                                     "这个密码只在本窗口打开期间记在内存里，不会保存。")
                                          .arg(boards),
                                      false, &BoardSettings::webreplPasswordProblem});
    if (!action || action != m_action.get())
        return;
    if (typed)
        m_typedPassword = *typed;
    // A cancelled dialog passes nullopt, leaving the action to decide what happens to the boards
    // still waiting.
    action->supplyPassword(typed);
}

void ClassWindow::showScan(const QList<ClassBoard>& found) {
    // A scan is trusted only when no action runs and its number is at least m_trustedScan. If scan
    // 3 is running when an action ends, m_trustedScan becomes 4, so scan 3 is distrusted and scan
    // 4 is trusted.
    const bool trusted = !actionRunning() && m_runningScan >= m_trustedScan;
    QList<ClassBoard> boards = found;
    for (ClassBoard& b : boards) {
        const int row = rowOf(b.address);
        if (row < 0)
            continue;
        // Busy with the window's own link is not busy: the board keeps what it showed before.
        if (m_rows[row].linked && !trusted)
            b.busy = m_rows[row].board.busy;
        // Only a trusted scan clears linked, because earlier ones may have counted the window's
        // own link.
        if (trusted)
            m_rows[row].linked = false;
    }
    // Rows missing from this scan stay in the table and show 无法连接 through showRow.
    for (Row& r : m_rows)
        r.seen = false;
    for (const ClassBoard& b : boards) {
        int row = rowOf(b.address);
        if (row < 0) {
            // Rows stay in the order of their addresses, so the order shown does not jump about.
            row = 0;
            while (row < m_rows.size() && addressOrder(m_rows[row].board.address) < addressOrder(b.address))
                ++row;
            m_rows.insert(row, Row{});
            m_table->insertRow(row);
            // Every column gets an item, so later item() calls on any row never return null.
            for (int c = 0; c < ColumnCount; ++c)
                m_table->setItem(row, c, new QTableWidgetItem());
        }
        m_rows[row].board = b;
        m_rows[row].seen = true;
    }
    for (int row = 0; row < m_rows.size(); ++row)
        showRow(row);
    m_status->setText(QStringLiteral("找到 %1 辆小车").arg(boards.size()));
    emit scanShown();
    // The deferred search runs only while the window is visible.
    if (m_scanAgain && isVisible()) {
        m_scanAgain = false;
        search();
    }
}

void ClassWindow::showRow(int row) {
    const Row& r = m_rows[row];
    m_table->item(row, Name)->setText(r.board.name);
    m_table->item(row, Address)->setText(r.board.address);
    // An unknown version, on the board or in the program, also counts as needing an upgrade.
    const bool old = r.board.version.isEmpty() || m_programVersion.isEmpty() ||
                     ClassScan::compareVersions(r.board.version, m_programVersion) < 0;
    const QString version = r.board.version.isEmpty() ? QStringLiteral("未知") : r.board.version;
    m_table->item(row, Version)->setText(old ? QStringLiteral("%1（需要升级）").arg(version) : version);
    // Precedence: working first, then not seen, busy with another computer, running, and idle
    // last.
    QString state;
    if (r.working)
        state = QStringLiteral("处理中");
    else if (!r.seen)
        state = QStringLiteral("无法连接");
    else if (r.board.busy)
        state = QStringLiteral("正被其他电脑连接");
    else if (r.board.running)
        state = QStringLiteral("运行中");
    else
        state = QStringLiteral("空闲");
    m_table->item(row, State)->setText(state);
}

// Linear search by address; -1 means no row, and every caller checks for it.
int ClassWindow::rowOf(const QString& address) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].board.address == address)
            return i;
    return -1;
}

QList<int> ClassWindow::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows << index.row();
    // Sorted by table order, which is address order, so renaming numbers the boards along the
    // table.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString ClassWindow::title(ClassAction::Kind kind) const {
    switch (kind) {
    case ClassAction::Kind::Upgrade:
        return QStringLiteral("升级固件");
    case ClassAction::Kind::Download:
        return QStringLiteral("下载程序");
    case ClassAction::Kind::Stop:
        return QStringLiteral("全部停止");
    case ClassAction::Kind::Rename:
        return QStringLiteral("依次命名");
    case ClassAction::Kind::SetPassword:
        return QStringLiteral("设置连接密码");
    }
    // Reached only with a value outside the enum's cases.
    return QString();
}

void ClassWindow::setButtonsEnabled(bool enabled) {
    for (QPushButton* b : m_actionButtons)
        b->setEnabled(enabled);
}

bool ClassWindow::firmwareFiles(ClassAction::Files* files) {
    // The files of one folder: an upgrade never mixes a copy of its own with the installed one.
    const QString folder = DataFolders::locate(QStringLiteral("firmware"));
    for (const QString& name : BuildSettings::upgradeFiles()) {
        const TextFiles::Result file = TextFiles::readUtf8(folder + QLatin1Char('/') + name);
        // Stops at the first file that cannot be read, after a notice; the caller then discards
        // whatever was collected.
        if (!file.ok) {
            m_wb.prompts->notice(this, kTitle,
                                 QStringLiteral("读取固件文件 %1 失败：%2").arg(name, file.error));
            return false;
        }
        files->append({name, file.text});
    }
    return true;
}

void ClassWindow::upgradeSelected() {
    ClassAction::Files files;
    // With no selection the files are not read, so run shows the selection notice rather than a
    // file error.
    if (selectedRows().isEmpty() || firmwareFiles(&files))
        run(ClassAction::Kind::Upgrade, selectedRows(), files, true);
}

void ClassWindow::downloadSelected() {
    const QList<int> rows = selectedRows();
    if (rows.isEmpty()) {
        run(ClassAction::Kind::Download, rows, {}, true);
        return;
    }
    // The editor page has not finished loading, so it cannot be asked for the code yet.
    if (!m_wb.state->bloadf) {
        m_wb.prompts->notice(this, kTitle, QStringLiteral("页面没有加载完成"));
        return;
    }
    // codemode picks which page function returns the program text.
    const QString script =
        m_wb.state->codemode ? QStringLiteral("editorgetcode()") : QStringLiteral("Code.getcode()");
    // The page answers asynchronously; the window may be gone by then.
    QPointer<ClassWindow> self(this);
    m_wb.upper->call(script, [self, rows](const PageResult& result) {
        if (!self)
            return;
        if (!result.hasText()) {
            self->m_wb.prompts->notice(self, kTitle, QStringLiteral("没有从编辑器取到程序"));
            return;
        }
        // The program text becomes the single file main2.py of the action.
        self->run(ClassAction::Kind::Download, rows, {{QStringLiteral("main2.py"), result.textOrEmpty()}},
                  true);
    });
}

void ClassWindow::stopSelected() {
    run(ClassAction::Kind::Stop, selectedRows(), {}, true);
}

void ClassWindow::renameSelected() {
    // The names are rebuilt on each rename, 1号车, 2号车 and so on in table order; run reads them for
    // every kind, and a retry reuses them.
    m_lastNames.clear();
    const QList<int> rows = selectedRows();
    int n = 0;
    for (int row : rows)
        m_lastNames.insert(m_rows[row].board.address, QStringLiteral("%1号车").arg(++n));
    run(ClassAction::Kind::Rename, rows, {}, true);
}

void ClassWindow::setPasswordSelected() {
    setPassword(selectedRows());
}

void ClassWindow::setPassword(const QList<int>& rows) {
    // These cases need no question: run shows the notice, or returns because an action is running.
    if (rows.isEmpty() || actionRunning()) {
        run(ClassAction::Kind::SetPassword, rows, {}, true);
        return;
    }
    // The one question of this action: it names the boards, as the others' do.
    const std::optional<QString> typed = m_wb.prompts->password(
        this,
        {kTitle,
         QStringLiteral("为选中的 %1 辆小车设置新的连接密码（每辆小车重新启动后生效）：").arg(rows.size()),
         true, &BoardSettings::webreplPasswordProblem});
    if (!typed)
        return;
    m_newPassword = *typed;
    // No confirmation, because the password dialog already named the boards.
    run(ClassAction::Kind::SetPassword, rows, {}, false);
}

void ClassWindow::retryFailed() {
    // Failed rows are those whose last boardDone reported failure; the last kind is run again with
    // the last files.
    QList<int> rows;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].failed)
            rows << i;
    if (rows.isEmpty()) {
        m_wb.prompts->notice(this, kTitle, QStringLiteral("没有失败的小车"));
        return;
    }
    // The new password went with the window's other passwords when it closed: asked for again, so
    // that a retry never gives the boards an empty one (the build's again).
    if (m_lastKind == ClassAction::Kind::SetPassword && m_newPassword.isEmpty()) {
        setPassword(rows);
        return;
    }
    run(m_lastKind, rows, m_lastFiles, true);
}

void ClassWindow::run(ClassAction::Kind kind, const QList<int>& rows, const ClassAction::Files& files,
                      bool ask) {
    // A second action is refused without a message while one runs.
    if (actionRunning())
        return;
    if (rows.isEmpty()) {
        m_wb.prompts->notice(this, kTitle, QStringLiteral("请先选择小车（全选可选中全部）"));
        return;
    }
    if (ask &&
        !m_wb.prompts->confirm(this, kTitle,
                               QStringLiteral("对选中的 %1 辆小车%2吗？").arg(rows.size()).arg(title(kind))))
        return;
    QList<ClassAction::Target> targets;
    for (int row : rows) {
        Row& r = m_rows[row];
        ClassAction::Target t;
        t.address = r.board.address;
        t.busy = r.board.busy;
        t.newName = m_lastNames.value(t.address);
        t.passwords = passwordsFor(r.board);
        targets << t;
        r.working = true;
        r.failed = false;
        // Once set, linked stays set until a trusted scan; a board busy with another computer does
        // not set it.
        r.linked = r.linked || !r.board.busy;
        m_table->item(row, Progress)->setText(QStringLiteral("等待"));
        m_table->item(row, Result)->setText(QString());
        showRow(row);
    }
    m_lastKind = kind;
    m_lastFiles = files;
    // Replaces the previous action, which has already finished since actionRunning was false.
    m_action = std::make_unique<ClassAction>(*m_links, kind, targets, files);
    // Passed for every kind; it is whatever SetPassword last stored, or empty.
    m_action->setNewPassword(m_newPassword);
    connect(m_action.get(), &ClassAction::passwordNeeded, this, &ClassWindow::askPassword);
    connect(m_action.get(), &ClassAction::passwordWorked, this,
            [this](const QString& address, const QString& password) { m_worked.insert(address, password); });
    connect(m_action.get(), &ClassAction::boardProgress, this,
            [this](const QString& address, const QString& text) {
                const int row = rowOf(address);
                if (row < 0)
                    return;
                QTableWidgetItem* item = m_table->item(row, Progress);
                // Keeps the step text so the progress lambda can append percentages to it.
                item->setData(Qt::UserRole, text);
                item->setText(text);
            });
    connect(m_action.get(), &ClassAction::boardDone, this,
            [this](const QString& address, bool ok, const QString& reason) {
                const int row = rowOf(address);
                if (row < 0)
                    return;
                Row& r = m_rows[row];
                r.working = false;
                r.failed = !ok;
                // A failure clears the progress and puts the reason in the result.
                m_table->item(row, Progress)->setText(ok ? QStringLiteral("完成") : QString());
                m_table->item(row, Result)
                    ->setText(ok ? QStringLiteral("成功") : QStringLiteral("失败：%1").arg(reason));
                showRow(row);
            });
    connect(m_action.get(), &ClassAction::finished, this, [this] {
        // Every link of the action is closed: a scan started from now on sees the boards as they are.
        m_trustedScan = m_scans + 1;
        if (isVisible())
            search();
        setButtonsEnabled(true);
        m_status->setText(QStringLiteral("%1完成").arg(title(m_lastKind)));
        emit actionFinished();
    });
    setButtonsEnabled(false);
    m_status->setText(QStringLiteral("正在%1……").arg(title(kind)));
    // Links ready: start now. Otherwise the status bar shows the action while it waits.
    if (m_links->isReady()) {
        m_action->start();
        return;
    }
    // The page is still loading: the action starts once its bridge is up, once.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(m_links, &ClassLinks::ready, m_action.get(), [this, once] {
        disconnect(*once);
        m_action->start();
    });
}
