/*
 * Declares the Qt-backed Prompts: each override shows a modal dialog, or waits or reads the clock,
 * and returns the user's answer. The main window falls back on these real boxes when it is given
 * no Prompts of its own.
 */
#pragma once

#include "prompts.h"

// The real boxes, file dialogs, progress dialog, pauses and clock.
class QtPrompts final : public Prompts {
public:
    bool confirm(QWidget* parent, const QString& title, const QString& text) override;
    SaveAnswer askSave(QWidget* parent, const QString& title, const QString& text) override;
    bool warnYesNo(QWidget* parent, const QString& title, const QString& text) override;
    void notice(QWidget* parent, const QString& title, const QString& text) override;
    void warningOk(QWidget* parent, const QString& title, const QString& text) override;
    void informationOk(QWidget* parent, const QString& title, const QString& text) override;
    void about(QWidget* parent, const QString& title, const QString& text) override;
    void choose(const Chooser& chooser, const std::function<void(const QString&)>& clicked) override;
    QString openFileName(QWidget* parent, const QString& title, const QString& dir,
                         const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& title, const QString& dir,
                         const QString& filter) override;
    // nullopt on cancel or while the entered text still has a problem.
    std::optional<QString> password(QWidget* parent, const PasswordQuestion& question) override;
    // The caller owns the result; canceled runs after the dialog has closed itself.
    std::unique_ptr<ProgressPrompt> upgradeProgress(QWidget* parent, std::function<void()> canceled) override;
    // Blocks the calling thread for that long.
    void pause(int milliseconds) override;
    QDateTime now() override;
};
