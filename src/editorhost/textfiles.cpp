#include "textfiles.h"

#include <QFile>
#include <QSaveFile>
#include <QTextCodec>

namespace {

QString toPlainLineFeeds(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

TextFiles::Result failure(const QString& error) {
    TextFiles::Result r;
    r.error = error;
    return r;
}

TextFiles::Result readWith(const QString& path, QTextCodec* codec) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("无法读取文件：%1\n%2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return failure(QStringLiteral("无法读取文件：%1\n%2").arg(path, file.errorString()));
    QTextCodec::ConverterState state;
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return failure(QStringLiteral("文件不是有效的 %1 文本，没有打开：%2")
                           .arg(QString::fromLatin1(codec->name()), path));
    TextFiles::Result r;
    r.ok = true;
    r.text = toPlainLineFeeds(text);
    return r;
}

} // namespace

TextFiles::Result TextFiles::readLocal(const QString& path) {
    return readWith(path, QTextCodec::codecForLocale());
}

TextFiles::Result TextFiles::readUtf8(const QString& path) {
    return readWith(path, QTextCodec::codecForName("UTF-8"));
}

TextFiles::Result TextFiles::writeLocal(const QString& path, const QString& text) {
    QTextCodec* codec = QTextCodec::codecForLocale();
    QString native = text;
#ifdef Q_OS_WIN
    native = toPlainLineFeeds(native).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    if (!codec->canEncode(native))
        return failure(QStringLiteral("代码中有系统编码（%1）无法保存的字符，文件没有改动：%2")
                           .arg(QString::fromLatin1(codec->name()), path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(QStringLiteral("无法写入文件：%1\n%2").arg(path, file.errorString()));
    file.write(codec->fromUnicode(native));
    if (!file.commit())
        return failure(QStringLiteral("无法写入文件：%1\n%2").arg(path, file.errorString()));
    Result r;
    r.ok = true;
    return r;
}
