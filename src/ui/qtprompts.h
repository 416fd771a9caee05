#pragma once

#include "prompts.h"

// The real boxes, file dialogs, pauses and clock.
class QtPrompts final : public Prompts {
public:
    bool confirm(QWidget* parent, const QString& title, const QString& text) override;
    bool warnYesNo(QWidget* parent, const QString& title, const QString& text) override;
    void notice(QWidget* parent, const QString& title, const QString& text) override;
    void warningOk(QWidget* parent, const QString& title, const QString& text) override;
    void informationOk(QWidget* parent, const QString& title, const QString& text) override;
    QString openFileName(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override;
    void pause(int milliseconds) override;
    QDateTime now() override;
};
