#include "textfiles.h"

#include <QFile>
#include <QLocale>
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

QString cannotRead(const QString& path, const QFile& file) {
    return QStringLiteral("无法读取文件：%1\n%2").arg(path, file.errorString());
}

// The bytes of a file, or why not. limit < 0: no limit.
TextFiles::Result readBytes(const QString& path, qint64 limit, QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(cannotRead(path, file));
    // The size is checked before anything is read, and the read stops past the limit in case the
    // file grows meanwhile.
    if (limit >= 0 && file.size() > limit) {
        const QString size = QLocale::c().toString(double(file.size()) / (1024.0 * 1024.0), 'f', 1);
        return failure(QStringLiteral("文件太大（%1 MB），超过了 1 MB 的上限，没有打开：%2").arg(size, path));
    }
    bytes = limit >= 0 ? file.read(limit + 1) : file.readAll();
    if (file.error() != QFileDevice::NoError)
        return failure(cannotRead(path, file));
    if (limit >= 0 && bytes.size() > limit)
        return failure(QStringLiteral("文件太大，超过了 1 MB 的上限，没有打开：%1").arg(path));
    TextFiles::Result r;
    r.ok = true;
    return r;
}

// The text the bytes are in the codec, or nothing when they are not valid in it.
// A leading byte order mark is dropped unless keepHeader.
bool decode(const QByteArray& bytes, const char* codecName, QString& text, bool keepHeader = false) {
    QTextCodec* codec = QTextCodec::codecForName(codecName);
    if (!codec)
        return false;
    QTextCodec::ConverterState state(keepHeader ? QTextCodec::IgnoreHeader : QTextCodec::DefaultConversion);
    text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Qt's GB18030 decoder does not count every byte it cannot place (a 0xFF, a cut sequence), so the
// form of the sequences is checked here: one byte up to 0x7F; a lead byte 0x81..0xFE followed by
// 0x40..0x7E or 0x80..0xFE; or a lead byte, a digit byte, a byte 0x81..0xFE and a digit byte.
bool isGb18030(const QByteArray& bytes) {
    const int n = bytes.size();
    auto at = [&bytes](int i) { return static_cast<unsigned char>(bytes.at(i)); };
    auto lead = [](unsigned char c) { return c >= 0x81 && c <= 0xFE; };
    auto digit = [](unsigned char c) { return c >= 0x30 && c <= 0x39; };
    for (int i = 0; i < n;) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (!lead(c) || i + 1 >= n)
            return false;
        const unsigned char c2 = at(i + 1);
        if ((c2 >= 0x40 && c2 <= 0x7E) || (c2 >= 0x80 && c2 <= 0xFE)) {
            i += 2;
            continue;
        }
        if (!digit(c2) || i + 3 >= n || !lead(at(i + 2)) || !digit(at(i + 3)))
            return false;
        i += 4;
    }
    return true;
}

TextFiles::Result decoded(const QString& text) {
    TextFiles::Result r;
    r.ok = true;
    r.text = toPlainLineFeeds(text);
    return r;
}

} // namespace

TextFiles::Result TextFiles::readProject(const QString& path) {
    QByteArray bytes;
    Result r = readBytes(path, kMaxProjectFileBytes, bytes);
    if (!r.ok)
        return r;
    static const QByteArray bom("\xEF\xBB\xBF");
    const bool marked = bytes.startsWith(bom);
    QString text;
    if (decode(marked ? bytes.mid(bom.size()) : bytes, "UTF-8", text, true))
        return decoded(text);
    // A file that says it is UTF-8 is not taken as anything else.
    if (!marked && isGb18030(bytes) && decode(bytes, "GB18030", text, true))
        return decoded(text);
    return failure(QStringLiteral("文件不是有效的 UTF-8 或 GB18030 文本，没有打开：%1").arg(path));
}

TextFiles::Result TextFiles::readUtf8(const QString& path) {
    QByteArray bytes;
    Result r = readBytes(path, -1, bytes);
    if (!r.ok)
        return r;
    QString text;
    if (!decode(bytes, "UTF-8", text))
        return failure(QStringLiteral("文件不是有效的 UTF-8 文本，没有打开：%1").arg(path));
    return decoded(text);
}

TextFiles::Result TextFiles::writeProject(const QString& path, const QString& text) {
    QString native = text;
#ifdef Q_OS_WIN
    native = toPlainLineFeeds(native).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    // Only a broken text (half of a surrogate pair) has no UTF-8 form.
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    if (!codec->canEncode(native))
        return failure(QStringLiteral("代码中有无法保存的字符，文件没有改动：%1").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(QStringLiteral("无法写入文件：%1\n%2").arg(path, file.errorString()));
    // toUtf8 writes no byte order mark.
    file.write(native.toUtf8());
    if (!file.commit())
        return failure(QStringLiteral("无法写入文件：%1\n%2").arg(path, file.errorString()));
    Result r;
    r.ok = true;
    return r;
}
