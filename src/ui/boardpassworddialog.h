#pragma once

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the connection password of a board that refused the login, naming the board. Connect
// is offered only for a password the board's WebREPL could take; Cancel gives up the connection.
class BoardPasswordDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoardPasswordDialog)

public:
    // name may be empty (the board was not found by a search); again: the password typed last time
    // was refused too.
    BoardPasswordDialog(const QString& name, const QString& address, bool again, QWidget* parent = nullptr);

    QString password() const;

    // Shows the dialog modally; the password, or nothing for Cancel.
    static std::optional<QString> ask(QWidget* parent, const QString& name, const QString& address,
                                      bool again);

private:
    void check();

    QLineEdit* m_password = nullptr;
    QLabel* m_problem = nullptr;
    QPushButton* m_connect = nullptr;
};
