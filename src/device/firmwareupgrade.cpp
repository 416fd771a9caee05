#include "firmwareupgrade.h"

#include "boardsettings.h"
#include "boardsettingscommand.h"
#include "datafolders.h"
#include "mainstate.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "pagerequest.h"
#include "prompts.h"
#include "textfiles.h"
#include "workbench.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QJsonValue>
#include <QMainWindow>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {
const QString kTitle = QStringLiteral("提示");
const QString kError = QStringLiteral("升级错误，请重新升级！");
} // namespace

FirmwareUpgrade::FirmwareUpgrade(Workbench& wb, QStringList files, std::function<bool()> storeOutstanding,
                                 QObject* parent)
    : QObject(parent), m_wb(wb), m_files(std::move(files)), m_storeOutstanding(std::move(storeOutstanding)) {
    // A page that reloads or dies takes its transfer with it and will never report it, also one
    // still on its way after the upgrade has ended.
    if (QWebEnginePage* page = m_wb.browser2 ? m_wb.browser2->page() : nullptr) {
        connect(page, &QWebEnginePage::loadStarted, this, [this] { pageGone(); });
        connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] { pageGone(); });
    }
}

void FirmwareUpgrade::transferReported(bool ok) {
    if (!m_active) {
        // The file that was on its way when the upgrade ended: it is stored (or not) and the
        // upgrade has said all it had to say; the label shows the link again already.
        m_awaiting = false;
        return;
    }
    // Every report in upgrade mode counts for these two: a store shows on the label, a failed one
    // ends upgrade mode.
    if (ok)
        emit transferConfirmed();
    else
        m_wb.state->updatemode = false;
    if (!m_awaiting)
        return;
    m_awaiting = false;
    if (ok)
        ++m_confirmed;
    else if (m_outcome == Outcome::Running)
        m_outcome = Outcome::Failed;
    advance();
    if (m_outcome == Outcome::Running) {
        // The dialog handles pending events here once it is visible; the next file is already out.
        m_progress->setValue(
            static_cast<int>(qint64(ProgressPrompt::kMaximum) * m_confirmed / m_files.size()));
    }
}

void FirmwareUpgrade::linkLost() {
    if (!m_active)
        return;
    if (m_outcome == Outcome::Running)
        m_outcome = Outcome::Failed;
    // A file still with the page is reported as failed by the page itself; the wait ends then.
    settle();
}

void FirmwareUpgrade::pageGone() {
    m_awaiting = false;
    linkLost();
}

void FirmwareUpgrade::advance() {
    if (m_outcome == Outcome::Running) {
        if (m_confirmed >= m_files.size())
            m_outcome = Outcome::Done;
        else if (!handOverNext())
            m_outcome = Outcome::Failed;
    }
    settle();
}

bool FirmwareUpgrade::handOverNext() {
    const QString name = m_files.at(m_sent);
    // The files of one folder: an upgrade never mixes a copy of its own with the installed one.
    const QString folder = DataFolders::locate(QStringLiteral("firmware"));
    if (folder.isEmpty())
        return false;
    const TextFiles::Result file = TextFiles::readUtf8(folder + QLatin1Char('/') + name);
    if (!file.ok)
        return false;
    m_wb.state->updatemode = true;
    m_wb.myObj->setstr(file.text);
    ++m_sent;
    m_awaiting = true;
    m_wb.lower->call(QStringLiteral("upatecode(") + PageChannel::jsString(name) + QLatin1Char(')'));
    return true;
}

void FirmwareUpgrade::settle() {
    // Cancel does not wait for the file on its way: the user asked to stop and is told so at once.
    if (m_loop && m_outcome != Outcome::Running && (!m_awaiting || m_outcome == Outcome::Cancelled))
        m_loop->quit();
}

bool FirmwareUpgrade::carrySettings(QString* error) {
    if (!m_files.contains(BoardSettings::defaultsFileName()))
        return true;
    // Without the new defaults the upgrade fails at that file anyway, before it replaces it.
    const QString folder = DataFolders::locate(QStringLiteral("firmware"));
    if (folder.isEmpty())
        return true;
    const TextFiles::Result fresh =
        TextFiles::readUtf8(folder + QLatin1Char('/') + BoardSettings::defaultsFileName());
    if (!fresh.ok)
        return true;
    const QString readTag = QStringLiteral("upgrade-%1").arg(++m_requests);
    const std::optional<QJsonObject> read =
        runPageRequest(m_wb, BoardSettingsCommand::readScript(readTag), readTag, error);
    if (!read)
        return false;
    const QJsonObject files = read->value(QStringLiteral("files")).toObject();
    const QJsonValue own = files.value(BoardSettings::fileName());
    const QJsonValue old = files.value(BoardSettings::defaultsFileName());
    if (!old.isString())
        return true;
    const std::optional<BoardSettings> carried =
        BoardSettings::carriedOver(!own.isNull() && !own.isUndefined(), old.toString(), fresh.text);
    if (!carried)
        return true;
    const QString storeTag = QStringLiteral("upgrade-%1").arg(++m_requests);
    m_wb.myObj->setstr(QString::fromUtf8(carried->toJson()));
    return runPageRequest(m_wb, BoardSettingsCommand::storeScript(storeTag), storeTag, error).has_value();
}

void FirmwareUpgrade::updateesp8266() {
    MainState& s = *m_wb.state;
    if (!s.wificonnetct) {
        s.updatemode = false;
        m_wb.prompts->notice(m_wb.window, kTitle, QStringLiteral("未连接设备"));
        return;
    }
    if (m_active)
        return;
    // The page stores one text after another and reports each in turn; a report owed to a store
    // asked for earlier would be taken for the first firmware file's.
    if (m_storeOutstanding && m_storeOutstanding()) {
        m_wb.prompts->notice(m_wb.window, kTitle, QStringLiteral("程序还在下载到主板，请等下载完成后再升级"));
        return;
    }
    if (m_awaiting) {
        m_wb.prompts->notice(m_wb.window, kTitle,
                             QStringLiteral("上次升级的文件还在写入主板，请等它写完后再升级"));
        return;
    }

    // The REPL page stops whatever the board runs, motors and all, before it replaces a file, so
    // a program started by Run is over once the files go.
    emit stoppingProgram();

    m_active = true;
    QString carryError;
    const bool carried = carrySettings(&carryError);
    m_active = false;
    if (!carried) {
        s.updatemode = false;
        m_wb.prompts->notice(
            m_wb.window, kTitle,
            QStringLiteral("升级前没能把小车的名字和网络保存到小车自己的设置里（%1），没有升级。")
                .arg(carryError));
        emit finished();
        return;
    }

    const std::unique_ptr<ProgressPrompt> progress = m_wb.prompts->upgradeProgress(m_wb.window, [this] {
        // No further file; one the page already holds is still stored whole, and its report awaited.
        if (m_outcome == Outcome::Running)
            m_outcome = Outcome::Cancelled;
        settle();
    });

    QEventLoop loop;
    m_loop = &loop;
    m_progress = progress.get();
    m_active = true;
    m_awaiting = false;
    m_sent = 0;
    m_confirmed = 0;
    m_outcome = Outcome::Running;

    advance();
    if (m_awaiting) {
        progress->setValue(0); // starts the dialog's clock: it shows after its minimum duration
        loop.exec();
    }
    m_loop = nullptr;
    m_progress = nullptr;
    m_active = false;

    s.updatemode = false;
    switch (m_outcome) {
    case Outcome::Done:
        progress->setValue(ProgressPrompt::kMaximum);
        m_wb.prompts->informationOk(m_wb.window, kTitle, QStringLiteral("升级成功"));
        break;
    case Outcome::Cancelled:
        m_wb.prompts->warningOk(m_wb.window, kTitle, QStringLiteral("取消升级"));
        break;
    case Outcome::Failed:
    case Outcome::Running:
        progress->reset();
        m_wb.prompts->notice(m_wb.window, kTitle, kError);
        break;
    }
    emit finished();
}
