#pragma once

#include "classaction.h"
#include "classscan.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

struct Workbench;
class ClassLinks;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

// The window 全班小车: every board of the class in one table, found again every few seconds while
// the window is open, and the actions on the selected boards. A top-level window of its own; the
// boards' links are held by the class page (ClassLinks), one per board while an action runs.
class ClassWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClassWindow)

public:
    enum Column { Name, Address, Version, State, Progress, Result, ColumnCount };
    static constexpr int kRescanMs = 5000;

    ClassWindow(Workbench& wb, DiscoveryNetwork network = {});
    ~ClassWindow() override;

    void open();
    void search();
    void upgradeSelected();
    void downloadSelected();
    void stopSelected();
    void renameSelected();
    void setPasswordSelected();
    void retryFailed();

    // The connection password the main window knows for a board (address, name), tried first.
    using KnownPassword = std::function<std::optional<QString>(const QString& address, const QString& name)>;
    void setKnownPasswords(KnownPassword known) { m_knownPassword = std::move(known); }

    bool actionRunning() const { return m_action && m_action->isRunning(); }
    QTableWidget* table() const { return m_table; }
    // The firmware version the program carries; rows older than it say 需要升级.
    QString programVersion() const { return m_programVersion; }

signals:
    // An action has ended; each row shows its result.
    void actionFinished();
    // A scan has been shown in the table.
    void scanShown();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row {
        ClassBoard board;
        bool seen = false; // answered the last scan
        bool working = false;
        bool failed = false;
        // The window's own link to the board was open during a scan not yet known to be later: a
        // board counts a link of ours as a client like any other, so the scan's "busy" is ours.
        bool linked = false;
    };

    void showScan(const QList<ClassBoard>& boards);
    void showRow(int row);
    QList<int> selectedRows() const;
    int rowOf(const QString& address) const;
    // Asks once, then runs the action on those rows.
    void run(ClassAction::Kind kind, const QList<int>& rows, const ClassAction::Files& files, bool ask);
    bool firmwareFiles(ClassAction::Files* files);
    void setButtonsEnabled(bool enabled);
    QString title(ClassAction::Kind kind) const;
    QStringList passwordsFor(const ClassBoard& board) const;
    void askPassword(int boards);
    // Asks for the new password, naming the boards, then gives it to them.
    void setPassword(const QList<int>& rows);
    void forgetPasswords();

    Workbench& m_wb;
    ClassScan* m_scan;
    ClassLinks* m_links;
    QTimer* m_rescan;
    // Scans are numbered as they start; one numbered below m_trustedScan may have seen a link of
    // the window's own (an action under way, or one ended while the scan ran).
    int m_scans = 0;
    int m_runningScan = 0;
    int m_trustedScan = 0;
    bool m_scanAgain = false;
    QTableWidget* m_table;
    QLabel* m_status;
    QList<QPushButton*> m_actionButtons;
    QList<Row> m_rows;
    QString m_programVersion;
    std::unique_ptr<ClassAction> m_action;
    ClassAction::Kind m_lastKind = ClassAction::Kind::Upgrade;
    ClassAction::Files m_lastFiles;
    QHash<QString, QString> m_lastNames; // Rename: address to the name it was to get
    // Passwords in memory only, forgotten when the window closes: the one typed for the boards
    // that refused theirs, the one each board took, and the one SetPassword gives.
    KnownPassword m_knownPassword;
    QString m_typedPassword;
    QHash<QString, QString> m_worked;
    QString m_newPassword;
};
