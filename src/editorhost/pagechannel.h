#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

class MySharedObject;
class QWebEnginePage;

// What a page script call gave back: a text, a truth value, or nothing at all. Nothing (a page that
// is not loaded, a function that threw or returned undefined) is not the empty text.
class PageResult {
public:
    enum class Kind { Nothing, Text, Truth, Other };

    PageResult() = default;
    static PageResult fromVariant(const QVariant& value);
    static PageResult text(const QString& value);
    static PageResult truth(bool value);

    Kind kind() const { return m_kind; }
    bool isNothing() const { return m_kind == Kind::Nothing; }
    bool hasText() const { return m_kind == Kind::Text; }
    // The text, or the empty text when the page gave none.
    QString textOrEmpty() const { return m_kind == Kind::Text ? m_text : QString(); }
    // True only for a real true result.
    bool isTrue() const { return m_kind == Kind::Truth && m_truth; }

private:
    Kind m_kind = Kind::Nothing;
    QString m_text;
    bool m_truth = false;
};

using PageCallback = std::function<void(const PageResult&)>;

// The one place where the host runs a script in a page. Before a call it hands the page the text
// placed on the view's bridge, when the page does not hold it yet, so the page function sees exactly
// the text placed just before its call, also for many placements in a row.
class PageChannel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageChannel)

public:
    PageChannel(QWebEnginePage* page, MySharedObject* bridge, QObject* parent = nullptr);

    // Runs the script as written; done (if given) later receives its result on the GUI thread.
    void call(const QString& script, PageCallback done = {});

    // A JavaScript string literal for any text, for the few scripts that must carry outside text.
    static QString jsString(const QString& text);

signals:
    // Every script issued through call(), in order (tests and diagnostics watch this).
    void scriptIssued(const QString& script);

private:
    void pushPlacedText();

    QPointer<QWebEnginePage> m_page;
    QPointer<MySharedObject> m_bridge;
    quint64 m_pushedRevision = 0;
    bool m_pushed = false;
};
