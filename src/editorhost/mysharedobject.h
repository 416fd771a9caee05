#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// The object a view publishes to its page as "bridge". The host places one text for the page with
// setstr(); the page writes strValue to send a page message, which leaves as sendmsg. The two
// directions never touch each other: a page message does not change what the page reads. A page
// answers a host's request that waits for it with pagereply(), under the tag the request named:
// such an answer is no page message and never reaches get_jsmsg.
//
// A plain object, so that the page reaches nothing but these: strValue, pagereply and saveplotdata
// (and the signals, which a page can only listen to). Every public slot or invokable added here is
// the page's to call. QObject's own deleteLater is published too; the channel refuses it for an
// object registered by name, as this one is.
class MySharedObject final : public QObject {
    Q_OBJECT
    // No NOTIFY on purpose: pages read the placed text through the page channel, not through the
    // channel's property cache.
    Q_PROPERTY(QString strValue READ _getStrValue WRITE _setStrValue)
    Q_DISABLE_COPY_MOVE(MySharedObject)

public:
    MySharedObject();

    // Host side only (not published): replaces the placed text.
    void setstr(const QString& text);

    QString _getStrValue() const;
    void _setStrValue(const QVariant& value);

    // Published to the page: the answer to the request named by tag.
    Q_INVOKABLE void pagereply(const QString& tag, const QString& text);

    // Published to the page: data the user saves from a page (the plotter's CSV), which a page
    // cannot write itself. It only hands the text on; the window asks where to save it.
    Q_INVOKABLE void saveplotdata(const QString& text);

    // Grows with every placement, so a page channel knows when its page holds an older text.
    quint64 revision() const { return m_revision; }

    QString str;  // the text placed for the page
    QString jstr; // the last text a page wrote

signals:
    void sendmsg(const QVariant& message);
    void replied(const QString& tag, const QString& text);
    void plotDataToSave(const QString& text);

private:
    quint64 m_revision = 0;
};
