/*
 * Keeps the boards connected to lately as an array in the INI settings file, most recent first, at
 * most kMaxBoards.
 */
#include "recentboards.h"

#include "settingsfile.h"

#include <QSettings>

namespace {

const QString kGroup = QStringLiteral("recentBoards");
const QString kName = QStringLiteral("name");
const QString kAddress = QStringLiteral("address");

// An entry counts only when its address parses to exactly its own text and its name is empty or a
// board name.
bool usable(const BoardReply& board) {
    const BoardAddressText address = parseBoardAddress(board.address);
    return address.kind != BoardAddressText::Kind::Invalid && address.text == board.address &&
           (board.name.isEmpty() || isBoardName(board.name));
}

} // namespace

QList<BoardReply> RecentBoards::load() {
    QSettings settings(SettingsFile::path(), QSettings::IniFormat);
    QList<BoardReply> boards;
    const int size = settings.beginReadArray(kGroup);
    // Unusable entries and repeats of an address are skipped, and reading stops at kMaxBoards.
    for (int i = 0; i < size && boards.size() < kMaxBoards; ++i) {
        settings.setArrayIndex(i);
        const BoardReply board{settings.value(kName).toString(), settings.value(kAddress).toString()};
        bool known = false;
        for (const BoardReply& b : boards)
            known = known || b.address == board.address;
        if (usable(board) && !known)
            boards << board;
    }
    settings.endArray();
    return boards;
}

void RecentBoards::remember(const BoardReply& board) {
    if (!usable(board))
        return;
    // The given board goes first; older entries with its address are dropped and the rest follow
    // in order up to the cap.
    QList<BoardReply> boards{board};
    for (const BoardReply& b : load())
        if (b.address != board.address && boards.size() < kMaxBoards)
            boards << b;
    QSettings settings(SettingsFile::path(), QSettings::IniFormat);
    // Dropped first, so entries beyond the new array's size do not linger.
    settings.remove(kGroup);
    settings.beginWriteArray(kGroup, boards.size());
    for (int i = 0; i < boards.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(kName, boards.at(i).name);
        settings.setValue(kAddress, boards.at(i).address);
    }
    settings.endArray();
}
