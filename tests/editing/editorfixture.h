#pragma once

#include "micropythongui.h"
#include "pagechannel.h"
#include "scriptedprompts.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A main window on the real pages with scripted answers. Replies are handed out in the order the
// prompts open; a prompt beyond them is cancelled at once.
struct EditorFixture {
    using Reply = ScriptedPrompts::Reply;
    using Kind = ScriptedPrompts::Kind;

    ScriptedPrompts prompts;
    QList<Reply> replies;
    // The user's home for this window, fresh: no pupil's folder yet, no folder remembered.
    QString home;
    QTemporaryDir dir;
    std::unique_ptr<micropythongui> w;
    QStringList scripts; // scripts the program issued in the upper view, the fixture's own excluded

    EditorFixture();
    ~EditorFixture();

    // Runs the event loop until the condition holds; false when it did not within the time.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000);

    // Waits for the block page to be usable; false when it did not come up.
    bool start();
    // Switches to Python mode from a fresh start (empty workspace, so no save dialog).
    bool enterPython();

    // Runs a script in the upper view and waits for its result.
    PageResult eval(const QString& script);
    // Returns once every call issued so far has had its completion run (results come in order).
    void sync() { eval(QStringLiteral("0")); }
    // Runs a script in the upper view without waiting.
    void run(const QString& script);
    QString text(const QString& getter);
    QString editorText() { return text(QStringLiteral("editorgetcode()")); }
    QString blockCode() { return text(QStringLiteral("Code.getcode()")); }
    QString blockXml() { return text(QStringLiteral("Code.exportxml()")); }
    void setEditorText(const QString& text);
    void setBlocks(const QString& xml);
    // Keeps the page busy for a while, so the next results come late.
    void stall(int ms);

    QString path(const QString& name) const { return dir.filePath(name); }
    QString writeFile(const QString& name, const QByteArray& bytes);
    static QByteArray readFile(const QString& path);

    // Every prompt asked so far as "kind|title|text-or-filter|depth".
    QStringList asked() const;
    void forget(); // clears the recorded prompts and scripts

    static Reply yes(std::function<bool()> until = {}) { return Reply{true, QString(), std::move(until)}; }
    static Reply no(std::function<bool()> until = {}) { return Reply{false, QString(), std::move(until)}; }
    static Reply choose(const QString& path, std::function<bool()> until = {}) {
        return Reply{false, path, std::move(until)};
    }
    // Cancel, Escape or the close button of the save question.
    static Reply cancel() { return Reply{false, QString(), {}, true}; }

    // The pupil's own folder in this fixture's home.
    QString pupilFolder() const { return home + QStringLiteral("/Documents/小车程序"); }
    // Types into the Python editor as the user does, once it has the keyboard.
    bool typeInEditor(const QString& keys);

private:
    bool m_probing = false;
};

// Wait with a real event loop for a condition, then check it (a failure shows both values).
#define WAIT_VERIFY(condition) QVERIFY(EditorFixture::waitFor([&] { return bool(condition); }))
#define WAIT_COMPARE(actual, expected)                                                                       \
    do {                                                                                                     \
        EditorFixture::waitFor([&] { return (actual) == (expected); });                                      \
        QCOMPARE(actual, expected);                                                                          \
    } while (false)

// A block workspace with one block that makes Python code.
extern const QString kPrintBlock;
extern const QString kTwoPrintBlocks;
