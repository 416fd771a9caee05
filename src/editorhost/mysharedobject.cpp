#include "mysharedobject.h"

MySharedObject::MySharedObject() : QObject(nullptr) {}

void MySharedObject::setstr(const QString& text) {
    str = text;
    ++m_revision;
}

QString MySharedObject::_getStrValue() const {
    return str;
}

void MySharedObject::_setStrValue(const QVariant& value) {
    // Whatever a page writes becomes text: numbers and truth values in their usual spelling,
    // nothing (null or undefined) as the empty text.
    const QString text = value.isNull() ? QString() : value.toString();
    emit sendmsg(text);
    jstr = text;
}

void MySharedObject::pagereply(const QString& tag, const QString& text) {
    emit replied(tag, text);
}

void MySharedObject::saveplotdata(const QString& text) {
    emit plotDataToSave(text);
}
