#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A board's own settings: its name (the discovery answer), the network it joins and the access
// point it opens when it cannot. The board keeps them in a file of its own, which the firmware
// upgrade never writes; the firmware's wificonfig.py holds the defaults for what that file lacks.
// The rules here are the firmware's (wifimgr.settings), so the program reads a board's file as
// the board does.
struct BoardSettings {
    QString name;
    QString ssid;
    QString password;
    QString apSsid;
    QString apPassword;
    // The board's own WebREPL password; empty: none of its own, the build's default holds.
    QString webreplPassword;

    // The board's file of its own, and the largest the firmware reads.
    static QString fileName();
    static constexpr int kMaxFileBytes = 1024;
    // The firmware file that holds the defaults, and the one that reads the board's own file.
    static QString defaultsFileName();
    static QString readerFileName();
    // The key of the connection password in the board's file.
    static QString webreplPasswordKey();

    // The defaults as wificonfig.py assigns them (plain string assignments); nothing when it
    // does not assign all five.
    static std::optional<BoardSettings> fromDefaults(const QString& wificonfig);

    // The board's own file read over the defaults; nothing when the firmware would not use it
    // (not JSON, no object, a setting that is no text, too large), and then the defaults hold.
    static std::optional<BoardSettings> fromOwn(const QByteArray& json, const BoardSettings& defaults);

    // What an upgrade stores as the board's own file before it replaces wificonfig.py. Firmware
    // from before boards had a file of their own kept a board's name and network in wificonfig.py
    // itself; the new one holds only defaults. Nothing when the board has a file of its own (the
    // upgrade leaves it alone), when its wificonfig.py cannot be read as settings, or when it says
    // nothing the new defaults do not.
    static std::optional<BoardSettings> carriedOver(bool hasOwnFile, const QString& oldDefaults,
                                                    const QString& newDefaults);

    // Why the board's WebREPL server could not take this password, in Chinese; empty when it can.
    // The firmware keeps the build's default for one it cannot take (wifimgr.webrepl_password).
    static QString webreplPasswordProblem(const QString& password);
    static constexpr int kMaxWebreplPassword = 9;

    // Why the board could not use these settings, in Chinese for the user; empty when it can.
    QString problem() const;

    // The board's own file for these settings.
    QByteArray toJson() const;

    bool operator==(const BoardSettings& o) const;
    bool operator!=(const BoardSettings& o) const { return !(*this == o); }
};
