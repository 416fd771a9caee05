/*
 * Keeps an in-memory list of address, name and password entries. Lookup returns the newest
 * matching entry, and remember first drops every matching entry, then appends the new one. An
 * entry matches when the addresses are equal and either name is empty or both names are equal.
 */
#include "boardpasswords.h"

#include <algorithm>

bool BoardPasswords::matches(const Entry& e, const QString& address, const QString& name) {
    return e.address == address && (e.name.isEmpty() || name.isEmpty() || e.name == name);
}

std::optional<QString> BoardPasswords::find(const QString& address, const QString& name) const {
    // The newest first: a board that got a new password, or a name since.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it)
        if (matches(*it, address, name))
            return it->password;
    return std::nullopt;
}

void BoardPasswords::remember(const QString& address, const QString& name, const QString& password) {
    // Clearing every match first stops older passwords for the same board from building up behind
    // the new one.
    forget(address, name);
    m_entries.append({address, name, password});
}

void BoardPasswords::forget(const QString& address, const QString& name) {
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& e) { return matches(e, address, name); }),
                    m_entries.end());
}
