#pragma once

#include "currentfile.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class PageResult;
struct Workbench;

// Block mode and Python mode of the upper view, the switch between them, and what runs when the
// view has loaded a page. The mode changes only once the other page has loaded, so codemode
// always names the page whose load succeeded last.
class EditorModes final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EditorModes)

public:
    EditorModes(Workbench& wb, CurrentFile& current, QObject* parent = nullptr);

    // Switch commands: save the text of the page being left, ask, then load the other page.
    void pythoncode();
    void blockcode();

    // What one switch learnt while its question was open.
    struct Switch {
        bool notSaved = false;  // the text of the page being left is in no file
        bool cancelled = false; // because its save dialog was cancelled
    };
    using SwitchState = std::shared_ptr<Switch>;

    // Completions of the page calls of a switch. changeMark: the edits the page had reported when
    // the text was asked for.
    void blockly2code2edit(const PageResult& code, const SwitchState& sw = nullptr);
    void savexml2(const PageResult& xml, int changeMark = -1, const SwitchState& sw = nullptr);
    void savecode2(const PageResult& code, int changeMark = -1, const SwitchState& sw = nullptr);

    // Load steps of each page, and the steps for the page loaded at start-up.
    void pythoncodeonLoadFinished(bool ok);
    void bloclyonLoadFinished(bool ok);
    void onLoadFinished1(bool ok);

    // Every end of a load of the upper view goes here.
    void upperLoadFinished(bool ok);

signals:
    // The file the page now shown is saved to; the empty text for none.
    void currentFileChanged(const QString& path);

private:
    void askAndLoad(const QUrl& page, const SwitchState& sw);
    void saveChainDone();
    void finishSave(const CurrentFile::SaveResult& saved, const SwitchState& sw);
    void startLoad();
    bool switching() const { return m_loading || m_pendingLoad.has_value(); }
    void tell(const QString& message);

    Workbench& m_wb;
    CurrentFile& m_current;
    // Save chains of switches still waiting for page results. A load waits for them, so every
    // call of a chain, the block page's follow-up export included, reaches the page being left.
    int m_pendingSaves = 0;
    std::optional<QUrl> m_pendingLoad;
    // Set once a switch has loaded a page; until then loads run the start-up steps.
    bool m_switched = false;
    // A switch's page is loading: the page shown is not yet the one the mode names.
    bool m_loading = false;
    // Steps of calls still pending when this object goes are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
