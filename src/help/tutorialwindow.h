#pragma once

#include <QUrl>
#include <QWebEngineView>

#include <functional>

class QContextMenuEvent;

// The local tutorial in a window of the program's own: it is one of the program's files, so it
// opens whether or not the system has a browser. There is one such window; asked again, it comes
// to the front. Addresses outside the tutorial's own files go to openExternal. It never keeps the
// program running once the main window has closed.
class TutorialWindow final : public QWebEngineView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TutorialWindow)

public:
    TutorialWindow(std::function<void(const QUrl&)> openExternal, QWidget* parent);

    // Shows the tutorial file in the window, loading it unless the window shows it already.
    void showTutorial(const QUrl& file);

protected:
    // Qt's own menu is in English and offers things (page source) that mean nothing here.
    void contextMenuEvent(QContextMenuEvent* event) override;
};
