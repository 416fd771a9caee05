/*
 * Drives a real main window in tests, with prompts answered from a queue and the page scripts it
 * issues recorded. The fixture's own scripts go out through the upper channel: eval pumps the
 * event loop until the completion fills a shared slot, while run sends without waiting. m_probing
 * is raised only around those calls, so the scriptIssued handler leaves them out of scripts. Each
 * prompt takes the next queued reply. Call start before any helper that evals, and call forget to
 * clear the records between steps.
 */
#include "editorfixture.h"

#include "eventwait.h"
#include "mysharedobject.h"
#include "startup.h"
#include "userfolders.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <memory>
#include <optional>

const QString kPrintBlock = QStringLiteral(
    "<xml xmlns=\"https://developers.google.com/blockly/xml\">"
    "<block type=\"text_print\" id=\"p1\" x=\"20\" y=\"20\"><value name=\"TEXT\">"
    "<shadow type=\"text\" id=\"t1\"><field name=\"TEXT\">hello</field></shadow></value></block></xml>");

const QString kTwoPrintBlocks = QStringLiteral(
    "<xml xmlns=\"https://developers.google.com/blockly/xml\">"
    "<block type=\"text_print\" id=\"p1\" x=\"20\" y=\"20\"><value name=\"TEXT\">"
    "<shadow type=\"text\" id=\"t1\"><field name=\"TEXT\">one</field></shadow></value>"
    "<next><block type=\"text_print\" id=\"p2\"><value name=\"TEXT\">"
    "<shadow type=\"text\" id=\"t2\"><field name=\"TEXT\">two</field></shadow></value></block></next>"
    "</block></xml>");

EditorFixture::EditorFixture() : home(UserFolders::useFreshHome()) {
    quietenBridgeWarnings();
    // The first queued reply is consumed; with none queued the prompt gets a default-constructed
    // Reply.
    prompts.handler = [this](const ScriptedPrompts::Asked&) {
        return replies.isEmpty() ? Reply() : replies.takeFirst();
    };
    w = std::make_unique<micropythongui>(&prompts);
    // Using the window as the context object means the connection ends when the window is
    // destroyed.
    QObject::connect(w->upperChannel(), &PageChannel::scriptIssued, w.get(), [this](const QString& script) {
        if (!m_probing)
            scripts << script;
    });
}

EditorFixture::~EditorFixture() = default;

bool EditorFixture::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return waitForCondition(condition, timeoutMs);
}

bool EditorFixture::start() {
    // Two stages: the window's load flag is given up to 60 s, then the page's Code.getcode is
    // given up to 30 s to be defined.
    if (!waitFor([this] { return w->bloadf; }, 60000))
        return false;
    return waitFor([this] { return eval(QStringLiteral("typeof Code.getcode === 'function'")).isTrue(); },
                   30000);
}

bool EditorFixture::enterPython() {
    // The Yes is queued before the call, because the switch question is answered from the queue as
    // soon as it opens.
    replies << yes();
    w->pythoncode();
    if (!waitFor([this] { return w->codemode; }, 60000))
        return false;
    const bool ready = waitFor(
        [this] { return eval(QStringLiteral("typeof editorgetcode === 'function'")).isTrue(); }, 30000);
    // This runs even when the editor never became ready, so the switch's own prompts and scripts
    // never reach a test's records.
    forget();
    return ready;
}

PageResult EditorFixture::eval(const QString& script) {
    // Shared, so a result that comes after the wait has given up lands nowhere harmful.
    auto result = std::make_shared<std::optional<PageResult>>();
    // The flag covers only the call itself; the completion runs later from the event loop.
    m_probing = true;
    w->upperChannel()->call(script, [result](const PageResult& r) { *result = r; });
    m_probing = false;
    // On timeout a default PageResult is returned, and the shared slot lets a late completion
    // still write safely.
    if (!waitFor([&] { return result->has_value(); }, 30000)) {
        qWarning("no result for %s", qPrintable(script));
        return PageResult();
    }
    return **result;
}

void EditorFixture::run(const QString& script) {
    m_probing = true;
    w->upperChannel()->call(script);
    m_probing = false;
}

QString EditorFixture::text(const QString& getter) {
    const PageResult r = eval(getter);
    if (!r.hasText())
        qWarning("%s gave no text", qPrintable(getter));
    return r.textOrEmpty();
}

void EditorFixture::setEditorText(const QString& text) {
    w->myObj1->setstr(text);
    eval(QStringLiteral("editorimportcode()"));
}

void EditorFixture::setBlocks(const QString& xml) {
    w->myObj1->setstr(xml);
    eval(QStringLiteral("Code.importxml()"));
}

bool EditorFixture::typeInEditor(const QString& keys) {
    w->show();
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w.get()))
        return false;
    w->browser->setFocus();
    if (!waitFor([this] { return eval(QStringLiteral("document.hasFocus()")).isTrue(); }))
        return false;
    QTest::keyClicks(w->browser->focusProxy(), keys);
    return true;
}

void EditorFixture::stall(int ms) {
    // The busy loop holds the page's script thread for ms milliseconds, so results for calls sent
    // afterwards arrive late.
    run(QStringLiteral("(function () { const end = Date.now() + %1; while (Date.now() < end) {} })()")
            .arg(ms));
}

QString EditorFixture::writeFile(const QString& name, const QByteArray& bytes) {
    const QString p = path(name);
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qWarning("cannot write %s", qPrintable(p));
    return p;
}

QByteArray EditorFixture::readFile(const QString& path) {
    QFile f(path);
    // The "<missing>" marker lets tests compare absent and present files with one byte comparison.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

QStringList EditorFixture::asked() const {
    // Indexed by the Kind's integer value, so this list must keep the enum's declaration order.
    static const char* const names[] = {"Confirm",       "AskSave",  "WarnYesNo", "Notice", "WarningOk",
                                        "InformationOk", "OpenFile", "SaveFile",  "About",  "Choice"};
    QStringList out;
    for (const ScriptedPrompts::Asked& a : prompts.asked)
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(QLatin1String(names[static_cast<int>(a.kind)]), a.title, a.text)
                   .arg(a.depth);
    return out;
}

void EditorFixture::forget() {
    prompts.asked.clear();
    prompts.events.clear();
    scripts.clear();
}
