#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QWebChannel;
class QWebEnginePage;

// What the class page may call on the host, and nothing else: the answer to a request, the progress
// of a file on its way to one board, and that the page is ready.
class ClassBridge final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClassBridge)

public:
    ClassBridge() = default;

    Q_INVOKABLE void reply(const QString& tag, const QString& text);
    Q_INVOKABLE void progress(const QString& address, int percent);
    Q_INVOKABLE void ready();

signals:
    void replied(const QString& tag, const QString& text);
    void progressed(const QString& address, int percent);
    void becameReady();
};

// The class page, never shown: it holds one WebREPL link per board and stores, reads and stops
// with the REPL page's own link and safe store. Each request is a script call naming a tag; the
// page answers it once, and the answer goes to the request's callback.
class ClassLinks final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClassLinks)

public:
    // An answer: {"ok":true,...} or {"ok":false,"error":"…"[,"busy":true]}.
    using Done = std::function<void(const QJsonObject&)>;

    explicit ClassLinks(QObject* parent = nullptr);
    ~ClassLinks() override;

    // Loads the page; ready() once its bridge is up.
    void load();
    bool isReady() const { return m_ready; }

    void open(const QString& address, const QString& password, Done done);
    void store(const QString& address, const QString& name, const QString& text, Done done);
    void read(const QString& address, const QStringList& names, Done done);
    void stop(const QString& address, Done done);
    void line(const QString& address, const QString& text, Done done);
    void close(const QString& address, Done done);
    // Every link closed at once; requests still open are answered as failed.
    void closeAll();

    QWebEnginePage* page() const { return m_page; }

signals:
    void ready();
    void progressed(const QString& address, int percent);

private:
    void request(const QString& function, const QStringList& args, Done done);
    void failAll(const QString& why);

    QWebEnginePage* m_page = nullptr;
    QWebChannel* m_channel = nullptr;
    ClassBridge* m_bridge = nullptr;
    QHash<QString, Done> m_waiting;
    quint64 m_next = 0;
    bool m_ready = false;
};
