#pragma once

#include <QUrl>
#include <QWidget>

class QWebEngineView;

// The window "虚拟小车": the car page, which draws the virtual board's car from above and sets what
// its sensors read. A top-level window of its own beside the main window; closing it only hides
// it, and open() shows it again (loading the page the first time).
class VirtualCarWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VirtualCarWindow)

public:
    explicit VirtualCarWindow(const QUrl& page);

    // activate: also raise it and give it the focus (when the user asked for it).
    void open(bool activate = true);
    QWebEngineView* view() const { return m_view; }

private:
    QUrl m_page;
    QWebEngineView* m_view = nullptr;
    bool m_loaded = false;
};
