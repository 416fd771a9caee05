#pragma once

#include "boardsettings.h"
#include "boardsettingscommand.h"

#include <QDialog>

class Prompts;
class QLabel;
class QLineEdit;

// The small dialog in which the teacher sees and changes a board's name, network and connection
// password. Passwords are never shown in clear. Save refuses, with a box, settings the board could
// not use, and the dialog stays open with them.
class BoardSettingsDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoardSettingsDialog)

public:
    BoardSettingsDialog(Prompts* prompts, QWidget* parent = nullptr);

    void setSettings(const BoardSettings& settings, BoardSettingsCommand::Source source);
    BoardSettings settings() const;

    // Shows the dialog modally; the accepted settings, or nothing for Cancel.
    static std::optional<BoardSettings> edit(Prompts* prompts, QWidget* parent, const BoardSettings& current,
                                             BoardSettingsCommand::Source source);

    void accept() override;

private:
    Prompts* m_prompts;
    QLabel* m_source = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_ssid = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_apSsid = nullptr;
    QLineEdit* m_apPassword = nullptr;
    QLineEdit* m_webreplPassword = nullptr;
};
