/*
 * Runs the single-board settings command. One page request reads three board files: the board's
 * own settings file, the defaults file and the firmware's reader file. From these it works out
 * what the editor shows and where those settings came from, then writes the accepted settings back
 * with a second request. Both requests go through runPageRequest, which waits for the page's
 * answer under a tag numbered from m_requests, so boardsettings returns only once the user is
 * done. A restart is offered last, and only while the board is still connected.
 */
#include "boardsettingscommand.h"

#include "mainstate.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "pagerequest.h"
#include "prompts.h"
#include "workbench.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMainWindow>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {
// Title shared by every notice and by the restart question.
const QString kTitle = QStringLiteral("提示");
} // namespace

BoardSettingsCommand::BoardSettingsCommand(Workbench& wb, Editor edit, QObject* parent)
    : QObject(parent), m_wb(wb), m_edit(std::move(edit)) {}

// Names the tag and the three files in a fixed order (own file, defaults, reader); the answer's
// files object is keyed by these same names, which is how boardsettings looks each one up.
QString BoardSettingsCommand::readScript(const QString& tag) {
    return QStringLiteral("readboardfiles(%1,[%2,%3,%4])")
        .arg(PageChannel::jsString(tag), PageChannel::jsString(BoardSettings::fileName()),
             PageChannel::jsString(BoardSettings::defaultsFileName()),
             PageChannel::jsString(BoardSettings::readerFileName()));
}

QString BoardSettingsCommand::storeScript(const QString& tag) {
    return QStringLiteral("storeboardfile(%1,%2)")
        .arg(PageChannel::jsString(tag), PageChannel::jsString(BoardSettings::fileName()));
}

QString BoardSettingsCommand::restartScript() {
    // As after power-up: the firmware reads the settings only as the board starts.
    // The link the restart ends stays closed: the board is connected anew once it is up.
    return QStringLiteral("restartcode(\"import machine;machine.reset()\")");
}

void BoardSettingsCommand::notice(const QString& text) {
    m_wb.prompts->notice(m_wb.window, kTitle, text);
}

std::optional<QJsonObject> BoardSettingsCommand::request(const QString& script, const QString& tag,
                                                         QString* error) {
    return runPageRequest(m_wb, script, tag, error);
}

void BoardSettingsCommand::boardsettings() {
    // Nothing can be read without a connected board. The flag is checked again before the store,
    // because the editor can stay open while the link drops.
    if (!m_wb.state->wificonnetct) {
        notice(QStringLiteral("未连接设备"));
        return;
    }
    // A second call made while the first is still waiting for the page or the editor is ignored
    // rather than run over it.
    if (m_active)
        return;
    m_active = true;
    // Clears m_active on every return below, the early ones included, so the command can run again
    // afterwards.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_active};

    // Emitted before the read, because the page stops whatever the board runs before it touches a
    // file.
    emit stoppingProgram();
    QString error;
    // Each request takes a fresh number, e.g. boardsettings-1 for the read and boardsettings-2 for
    // its store, so no two requests share a tag.
    const QString readTag = QStringLiteral("boardsettings-%1").arg(++m_requests);
    const std::optional<QJsonObject> read = request(readScript(readTag), readTag, &error);
    if (!read) {
        notice(QStringLiteral("读取小车设置失败：%1").arg(error));
        return;
    }
    const QJsonObject files = read->value(QStringLiteral("files")).toObject();
    const QJsonValue defaultsFile = files.value(BoardSettings::defaultsFileName());
    const std::optional<BoardSettings> defaults =
        defaultsFile.isString() ? BoardSettings::fromDefaults(defaultsFile.toString()) : std::nullopt;
    // Without readable defaults there is nothing to show or fill in, so the user is sent to
    // upgrade first.
    if (!defaults) {
        notice(QStringLiteral("小车上的 %1 缺失或无法识别，请先升级主板固件。")
                   .arg(BoardSettings::defaultsFileName()));
        return;
    }
    // Firmware from before boards had settings of their own would never read them.
    const QJsonValue reader = files.value(BoardSettings::readerFileName());
    // A plain text search in the reader's source; a reader entry that is not text counts as old
    // firmware.
    if (!reader.isString() || !reader.toString().contains(BoardSettings::fileName())) {
        notice(QStringLiteral("这辆小车的固件还不能保存自己的名字和网络，请先升级主板固件。"));
        return;
    }
    BoardSettings current = *defaults;
    Source source = Source::Defaults;
    const QJsonValue ownFile = files.value(BoardSettings::fileName());
    // A null or absent entry means the board has no file of its own, and the editor gets the
    // defaults. A file that is present but not text, or that fromOwn refuses, is reported as
    // Damaged while the defaults are shown.
    if (!ownFile.isNull() && !ownFile.isUndefined()) {
        const std::optional<BoardSettings> own =
            ownFile.isString() ? BoardSettings::fromOwn(ownFile.toString().toUtf8(), *defaults)
                               : std::nullopt;
        source = own ? Source::Own : Source::Damaged;
        if (own)
            current = *own;
    }

    // Nothing means Cancel, and nothing is written.
    const std::optional<BoardSettings> chosen = m_edit(current, source);
    if (!chosen)
        return;
    // The editor refuses these already; nothing the board cannot use is ever written.
    if (const QString problem = chosen->problem(); !problem.isEmpty()) {
        notice(problem);
        return;
    }
    // Firmware that does not know the key would keep the build's password and lock the user out
    // of the password the program would then use.
    if (chosen->webreplPassword != current.webreplPassword &&
        !reader.toString().contains(BoardSettings::webreplPasswordKey())) {
        notice(QStringLiteral("这辆小车的固件还不能设置连接密码，请先升级主板固件。"));
        return;
    }
    // Checked again because the editor may have been open for a long time.
    if (!m_wb.state->wificonnetct) {
        notice(QStringLiteral("设备已断开，设置没有保存。"));
        return;
    }

    const QString storeTag = QStringLiteral("boardsettings-%1").arg(++m_requests);
    // The store script carries only the tag and the file name, so the text goes through the shared
    // object, set just before the request.
    m_wb.myObj->setstr(QString::fromUtf8(chosen->toJson()));
    if (!request(storeScript(storeTag), storeTag, &error)) {
        notice(QStringLiteral("保存小车设置失败：%1").arg(error));
        return;
    }
    // Only a changed password is announced, and only after the store has succeeded.
    if (chosen->webreplPassword != current.webreplPassword)
        emit webreplPasswordStored(chosen->webreplPassword);
    // A link lost during the store ends the command without the restart question.
    if (!m_wb.state->wificonnetct)
        return;
    // On yes the restart script is sent through m_wb.lower->call, with no tag and no wait for an
    // answer.
    if (m_wb.prompts->confirm(m_wb.window, kTitle,
                              QStringLiteral("设置已保存到小车，小车重新启动后生效。\n现在重新启动小车吗？"
                                             "重新启动时连接会断开，请稍等片刻再搜索并连接小车。")))
        m_wb.lower->call(restartScript());
}
