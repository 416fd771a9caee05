#pragma once

#include <QList>
#include <QString>

#include <optional>

// The connection passwords of boards that do not take the build's own, as the user typed them or
// set them during this run. In memory only: nothing of it is ever written anywhere. A board is
// known by its address and, where known, its name: a password is offered to a board at the same
// address only, and not when both names are known and differ (another board got the address).
class BoardPasswords {
public:
    std::optional<QString> find(const QString& address, const QString& name) const;
    void remember(const QString& address, const QString& name, const QString& password);
    void forget(const QString& address, const QString& name);

private:
    struct Entry {
        QString address;
        QString name;
        QString password;
    };
    static bool matches(const Entry& e, const QString& address, const QString& name);

    QList<Entry> m_entries;
};
