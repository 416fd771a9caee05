#include "qtprompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

bool QtPrompts::confirm(QWidget* parent, const QString& title, const QString& text) {
    // Yes as the buttons and No as the default: Qt shows Yes and No, and Escape or the close
    // button answer No.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes, QMessageBox::No) == QMessageBox::Yes;
}

bool QtPrompts::warnYesNo(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void QtPrompts::notice(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text, QMessageBox::Yes, QMessageBox::Yes);
}

void QtPrompts::warningOk(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtPrompts::informationOk(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

QString QtPrompts::openFileName(QWidget* parent, const QString& title, const QString& dir, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString QtPrompts::saveFileName(QWidget* parent, const QString& title, const QString& dir, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, dir, filter);
}

void QtPrompts::pause(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

QDateTime QtPrompts::now() { return QDateTime::currentDateTime(); }
