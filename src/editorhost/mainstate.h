#pragma once

#include <QString>

#include <optional>

// The main window's shared state. Null texts (no text at all, unlike the empty text) are
// std::nullopt, since QString compares a null text equal to the empty one.
struct MainState {
    bool wificonnetct = false;
    std::optional<QString> workpath;
    QString url;
    std::optional<QString> oldcode;
    QString fnamepath;
    QString blocklypath;
    QString codepath;
    bool codemode = false;
    bool coderun = false;
    bool updatemode = false;
    bool bloadf = false;
    bool loadf = false;
};
