#pragma once

#include <QString>

#include <optional>

// The main window's shared state. Every field has one writer, named beside it; everyone may read.
// Null texts (no text at all, unlike the empty text) are std::nullopt, since QString compares a
// null text equal to the empty one.
struct MainState {
    bool wificonnetct = false;       // BoardControl
    std::optional<QString> workpath; // CurrentFile
    QString url;                     // BoardControl
    std::optional<QString> oldcode;  // CurrentFile
    QString fnamepath;               // FileCommands
    QString blocklypath;             // CurrentFile
    QString codepath;                // CurrentFile
    bool codemode = false;           // EditorModes
    bool coderun = false;            // BoardControl
    bool updatemode = false;         // FirmwareUpgrade
    bool bloadf = false;             // EditorModes
    bool loadf = false;              // micropythongui
};
