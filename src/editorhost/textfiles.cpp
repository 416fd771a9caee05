#include "textfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// A size as the user can check it against the limit: bytes near it, where "1.0 MB" would read as
// within it.
QString sizeText(qint64 bytes) {
    if (bytes >= 10 * TextFiles::kMaxProjectFileBytes)
        return QLocale::c().toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    return QStringLiteral("%1 字节").arg(bytes);
}

QString overLimit(qint64 bytes) {
    return QStringLiteral("（%1），超过了 1 MB（%2 字节）的上限")
        .arg(sizeText(bytes))
        .arg(TextFiles::kMaxProjectFileBytes);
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
    if (limit >= 0 && file.size() > limit)
        return failure(QStringLiteral("文件太大%1，没有打开：%2").arg(overLimit(file.size()), path));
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

// How the bytes fare as UTF-8: the bytes outside ASCII, those of them that form no UTF-8 sequence,
// and the line of the first of those.
struct Utf8Scan {
    int nonAscii = 0;
    int invalid = 0;
    int firstBadLine = 0;
};

Utf8Scan scanUtf8(const QByteArray& bytes) {
    Utf8Scan scan;
    const int n = bytes.size();
    auto at = [&bytes](int i) { return static_cast<unsigned char>(bytes.at(i)); };
    int line = 1;
    for (int i = 0; i < n;) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            if (c == '\n')
                ++line;
            ++i;
            continue;
        }
        const int length = c >= 0xC2 && c <= 0xDF   ? 2
                           : c >= 0xE0 && c <= 0xEF ? 3
                           : c >= 0xF0 && c <= 0xF4 ? 4
                                                    : 0;
        bool valid = length > 0 && i + length <= n;
        if (valid) {
            // The bounds of the second byte rule out overlong forms, surrogates and code points
            // past U+10FFFF.
            const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
            valid = at(i + 1) >= low && at(i + 1) <= high;
            for (int k = 2; valid && k < length; ++k)
                valid = at(i + k) >= 0x80 && at(i + k) <= 0xBF;
        }
        if (valid) {
            scan.nonAscii += length;
            i += length;
            continue;
        }
        ++scan.nonAscii;
        ++scan.invalid;
        if (scan.firstBadLine == 0)
            scan.firstBadLine = line;
        ++i;
    }
    return scan;
}

// UTF-8 text with a few stray bytes (a Latin-1 letter pasted in, a cut character): nearly all of
// its bytes outside ASCII are UTF-8. GB18030 text forms UTF-8 sequences only here and there.
bool nearlyUtf8(const Utf8Scan& scan) {
    return scan.invalid > 0 && scan.nonAscii - scan.invalid >= 9 * scan.invalid;
}

// Text saved by a Chinese Windows machine: every sequence has GB18030's form, and nearly all of its
// characters are in the two-byte area of GB2312 (the symbols, rows 0xA1..0xA9, and the Chinese
// characters, rows 0xB0..0xF7; both bytes 0xA1..0xFE), where everyday Chinese text lies. Other
// bytes that merely have the form (UTF-8 text, Latin-1 text) read as rare characters or none.
// Qt's decoder does not count every byte it cannot place (a 0xFF, a cut sequence), so the form is
// checked here: one byte up to 0x7F; a lead byte 0x81..0xFE followed by 0x40..0x7E or 0x80..0xFE;
// or a lead byte, a digit byte, a byte 0x81..0xFE and a digit byte.
bool readsAsGb18030(const QByteArray& bytes) {
    const int n = bytes.size();
    auto at = [&bytes](int i) { return static_cast<unsigned char>(bytes.at(i)); };
    auto lead = [](unsigned char c) { return c >= 0x81 && c <= 0xFE; };
    auto digit = [](unsigned char c) { return c >= 0x30 && c <= 0x39; };
    int characters = 0;
    int common = 0;
    for (int i = 0; i < n;) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (!lead(c) || i + 1 >= n)
            return false;
        const unsigned char c2 = at(i + 1);
        ++characters;
        if ((c2 >= 0x40 && c2 <= 0x7E) || (c2 >= 0x80 && c2 <= 0xFE)) {
            const bool row = (c >= 0xA1 && c <= 0xA9) || (c >= 0xB0 && c <= 0xF7);
            if (row && c2 >= 0xA1)
                ++common;
            i += 2;
            continue;
        }
        if (!digit(c2) || i + 3 >= n || !lead(at(i + 2)) || !digit(at(i + 3)))
            return false;
        i += 4;
    }
    return characters > 0 && 10 * common >= 9 * characters;
}

TextFiles::Result decoded(const QString& text, bool legacy = false) {
    TextFiles::Result r;
    r.ok = true;
    r.text = toPlainLineFeeds(text);
    r.legacy = legacy;
    return r;
}

// ---- Writing

// What went wrong, in the user's words, with the system's own text after it.
QString writeFailure(const QString& path, const QFileDevice& file) {
    const QFileInfo info(path);
    const QFileInfo folder(info.absolutePath());
    QString why;
    switch (file.error()) {
    case QFileDevice::ResourceError:
        why = QStringLiteral("磁盘空间不足");
        break;
    case QFileDevice::PermissionsError:
        why = QStringLiteral("没有写入的权限");
        break;
    case QFileDevice::OpenError:
        if (!folder.exists())
            why = QStringLiteral("文件夹不存在");
        else if (info.exists() && !info.isWritable())
            why = QStringLiteral("文件是只读的");
        else if (!folder.isWritable())
            why = QStringLiteral("没有在这个文件夹中写入的权限");
        else
            why = QStringLiteral("文件无法打开");
        break;
    default:
        why = QStringLiteral("写入时出错，存储设备可能有问题");
        break;
    }
    return QStringLiteral("无法写入文件：%1\n原因：%2（%3）。文件没有改动，代码还没有保存。")
        .arg(path, why, file.errorString());
}

// All of the bytes, or false: a short write (a full disk takes what fits) is a failure too.
bool writeAll(QFileDevice& file, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Writes over the file where it is: for a device, which a replace would turn into a plain file,
// and for a file the user may write in a folder where no new file can be made. The old content of
// a plain file is put back when the write fails.
TextFiles::Result writeInPlace(const QString& path, const QByteArray& bytes) {
    const bool plain = QFileInfo(path).isFile();
    QByteArray before;
    QFile file(path);
    if (plain) {
        if (!file.open(QIODevice::ReadOnly))
            return failure(writeFailure(path, file));
        before = file.readAll();
        file.close();
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return failure(writeFailure(path, file));
    if (writeAll(file, bytes) && file.flush()) {
        file.close();
        if (file.error() == QFileDevice::NoError) {
            TextFiles::Result r;
            r.ok = true;
            return r;
        }
    }
    const QString error = writeFailure(path, file);
    file.close();
    if (plain && file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        writeAll(file, before);
        file.close();
    }
    return failure(error);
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
    const Utf8Scan scan = scanUtf8(bytes);
    // A file that says it is UTF-8, or nearly is, is not taken as anything else.
    if (marked || nearlyUtf8(scan))
        return failure(QStringLiteral("文件是 UTF-8 文本，但第 %1 行有不是 UTF-8 的字节。"
                                      "为免保存时把它改坏，没有打开：%2")
                           .arg(scan.firstBadLine)
                           .arg(path));
    if (readsAsGb18030(bytes) && decode(bytes, "GB18030", text, true))
        return decoded(text, true);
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
    // toUtf8 writes no byte order mark.
    const QByteArray bytes = native.toUtf8();
    if (bytes.size() > kMaxProjectFileBytes)
        return failure(
            QStringLiteral("代码太大%1，没有保存。文件没有改动：%2").arg(overLimit(bytes.size()), path));
    const QFileInfo target(path);
    if (target.isDir())
        return failure(QStringLiteral("无法写入文件：%1\n原因：这是一个文件夹。代码还没有保存。").arg(path));
    if (target.exists() && !target.isFile())
        return writeInPlace(path, bytes);
    // Unbuffered, so every byte that does not fit shows at once in what write returns; a buffer
    // flushed while committing would hide it and the cut file would replace the old one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // No new file can be made beside it (a folder the user may not write, no free entries):
        // a file the user may write is written where it is.
        if (target.exists() && target.isWritable())
            return writeInPlace(path, bytes);
        return failure(writeFailure(path, file));
    }
    if (!writeAll(file, bytes)) {
        const QString error = writeFailure(path, file);
        file.cancelWriting();
        return failure(error);
    }
    if (!file.commit())
        return failure(writeFailure(path, file));
    Result r;
    r.ok = true;
    return r;
}
