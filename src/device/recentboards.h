#pragma once

#include "discovery.h"

#include <QList>

// The boards this computer connected to last, newest first, kept between runs in the program's own
// settings file (names and addresses only, never a password). What the file holds is checked as
// a discovery reply is: a name that could not come from a board, or an address that is not one,
// is left out.
namespace RecentBoards {

constexpr int kMaxBoards = 5;

QList<BoardReply> load();
// Puts the board first, in place of an earlier entry with the same address.
void remember(const BoardReply& board);

} // namespace RecentBoards
