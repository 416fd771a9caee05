#include "firmwareupgrade.h"

#include "mainstate.h"
#include "mysharedobject.h"
#include "pagechannel.h"
#include "prompts.h"
#include "textfiles.h"
#include "workbench.h"

#include <QEventLoop>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressDialog>

namespace {
const QString kError = QStringLiteral("升级错误，请重新升级！");
}

FirmwareUpgrade::FirmwareUpgrade(Workbench& wb, QStringList files, QObject* parent)
    : QObject(parent), m_wb(wb), m_files(std::move(files)) {}

void FirmwareUpgrade::transferReported(bool ok) {
    if (!m_active)
        return;
    if (!ok)
        m_outcome = Outcome::Failed;
    else
        ++m_confirmed;
    evaluate();
}

void FirmwareUpgrade::linkLost() {
    if (!m_active)
        return;
    m_outcome = Outcome::Failed;
    evaluate();
}

void FirmwareUpgrade::sendNext() {
    if (m_outcome != Outcome::Running || m_sent >= m_files.size()) {
        m_handingOver = false;
        evaluate();
        return;
    }
    const QString name = m_files.at(m_sent);
    const TextFiles::Result file = TextFiles::readUtf8(QStringLiteral("./firmware/") + name);
    if (!file.ok) {
        m_outcome = Outcome::Failed;
        m_handingOver = false;
        evaluate();
        return;
    }
    m_wb.state->updatemode = true;
    m_wb.myObj->setstr(file.text);
    ++m_sent;
    // The page takes the placed text when it runs the call; its completion means the bridge is free.
    QPointer<FirmwareUpgrade> self(this);
    m_wb.lower->call(QStringLiteral("upatecode(") + PageChannel::jsString(name) + QLatin1Char(')'),
                     [self](const PageResult&) {
                         if (self)
                             self->sendNext();
                     });
}

void FirmwareUpgrade::evaluate() {
    if (!m_loop || m_handingOver)
        return;
    if (m_outcome == Outcome::Running) {
        if (m_confirmed >= m_files.size()) {
            m_outcome = Outcome::Done;
        } else {
            if (m_progress->wasCanceled()) {
                m_outcome = Outcome::Cancelled;
            } else {
                // Every file is on its way: the bar follows what the board has confirmed.
                if (m_progress->value() < 0)
                    m_progress->setValue(0); // starts the dialog's own clock: it shows after 5 ms
                const int value = static_cast<int>(qint64(kMaximum) * m_confirmed / m_files.size());
                if (value > m_progress->value())
                    m_progress->setValue(value);
                return;
            }
        }
    }
    m_loop->quit();
}

void FirmwareUpgrade::updateesp8266() {
    MainState& s = *m_wb.state;
    if (!s.wificonnetct) {
        s.updatemode = false;
        m_wb.prompts->notice(m_wb.window, QStringLiteral("提示"), QStringLiteral("未连接设备"));
        return;
    }
    if (m_active)
        return;

    QProgressDialog progress(m_wb.window);
    progress.setWindowTitle(QStringLiteral("升级"));
    progress.setLabelText(QStringLiteral("正在升级中..."));
    progress.setCancelButtonText(QStringLiteral("取消"));
    progress.setMinimumDuration(5);
    progress.setWindowModality(Qt::WindowModal);
    progress.setRange(0, kMaximum);
    // Not shown before the count begins (a fresh dialog would show itself after its minimum duration).
    progress.reset();

    QEventLoop loop;
    m_loop = &loop;
    m_progress = &progress;
    connect(&progress, &QProgressDialog::canceled, &loop, [this] {
        if (m_outcome == Outcome::Running && !m_handingOver) {
            m_outcome = Outcome::Cancelled;
            evaluate();
        }
    });
    m_active = true;
    m_handingOver = true;
    m_sent = 0;
    m_confirmed = 0;
    m_outcome = Outcome::Running;

    sendNext();
    if (m_handingOver || m_outcome == Outcome::Running)
        loop.exec();
    m_loop = nullptr;
    m_progress = nullptr;
    m_active = false;

    switch (m_outcome) {
    case Outcome::Done:
        progress.setValue(kMaximum);
        s.updatemode = false;
        m_wb.prompts->informationOk(m_wb.window, QStringLiteral("提示"), QStringLiteral("升级成功"));
        break;
    case Outcome::Cancelled:
        // Files not yet handed over are not sent; transfers the page already holds run out.
        s.updatemode = false;
        m_wb.prompts->warningOk(m_wb.window, QStringLiteral("提示"), QStringLiteral("取消升级"));
        break;
    case Outcome::Failed:
    case Outcome::Running:
        progress.reset();
        s.updatemode = false;
        m_wb.prompts->notice(m_wb.window, QStringLiteral("提示"), kError);
        break;
    }
    s.updatemode = false;
    m_wb.wifilabel->setText(s.wificonnetct ? QStringLiteral("设备连接成功") : QStringLiteral("设备连接断开"));
    emit finished();
}
