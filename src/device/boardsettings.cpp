/*
 * Reads, checks and writes a board's settings. The five string fields are parsed from Python
 * assignments in the defaults file, then overlaid from the board's own JSON file, checked by
 * problem() and written back as compact JSON. One key table ties each JSON key and Python name to
 * a member pointer, so parsing, overlay and output all walk the same list. The connection password
 * is outside that table and goes into the JSON only when it is non-empty.
 */
#include "boardsettings.h"

#include "discovery.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>

#include <array>
#include <cctype>

namespace {

// The file's keys and the names of their defaults in wificonfig.py (the firmware's SETTINGS_KEYS).
struct Key {
    const char* json;
    const char* python;
    // A pointer to the member, so the loops can read and assign it through s.*field without naming
    // each field.
    QString BoardSettings::*field;
};
// The order here is also the index order of the seen flags in fromDefaults.
const std::array<Key, 5> kKeys = {{
    {"name", "BOARD_NAME", &BoardSettings::name},
    {"ssid", "SSID", &BoardSettings::ssid},
    {"password", "PASSWORD", &BoardSettings::password},
    {"ap_ssid", "AP_SSID", &BoardSettings::apSsid},
    {"ap_password", "AP_PASSWORD", &BoardSettings::apPassword},
}};

// What the ESP8266 takes: a network name of up to 32 bytes, a WPA passphrase of 8 to 63 printable
// ASCII characters.
constexpr int kMaxSsidBytes = 32;
constexpr int kMinPassphrase = 8;
constexpr int kMaxPassphrase = 63;

// The body of a Python string literal, with the escapes a settings file may hold; nothing for an
// escape it does not know.
std::optional<QString> unescapePython(const QString& body) {
    QString out;
    for (int i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // A backslash at the very end of the body has nothing to escape, so the whole value is
        // rejected.
        if (++i >= body.size())
            return std::nullopt;
        const QChar e = body.at(i);
        // Takes exactly the given number of ASCII hex digits after the escape letter and moves i
        // past them. For the body \x41: e is at 1, the text read is "41", the code is 0x41 and i
        // becomes 3, which gives "A".
        auto hex = [&](int digits) -> std::optional<QString> {
            const QString text = body.mid(i + 1, digits);
            if (text.size() != digits)
                return std::nullopt;
            for (const QChar d : text)
                if (d.unicode() > 0x7f || !std::isxdigit(static_cast<unsigned char>(d.toLatin1())))
                    return std::nullopt;
            const uint code = text.toUInt(nullptr, 16);
            // Eight digits under \U can name a value beyond the last Unicode code point.
            if (code > 0x10FFFF)
                return std::nullopt;
            i += digits;
            return QString::fromUcs4(&code, 1);
        };
        std::optional<QString> piece;
        switch (e.unicode()) {
        case '\\':
        case '\'':
        case '"':
            piece = QString(e);
            break;
        case 'n':
            piece = QStringLiteral("\n");
            break;
        case 't':
            piece = QStringLiteral("\t");
            break;
        case 'r':
            piece = QStringLiteral("\r");
            break;
        case 'x':
            piece = hex(2);
            break;
        case 'u':
            piece = hex(4);
            break;
        case 'U':
            piece = hex(8);
            break;
        // An escape it does not know, such as \a or \0, is not kept as literal text: the piece
        // stays empty and the value is rejected.
        default:
            break;
        }
        if (!piece)
            return std::nullopt;
        out += *piece;
    }
    return out;
}

// Space through tilde only; an empty string passes.
bool printableAscii(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// Flags characters below space and DEL only, so non-ASCII text such as Chinese passes here.
bool hasControl(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

} // namespace

QString BoardSettings::fileName() {
    return QStringLiteral("boardcfg.json");
}

QString BoardSettings::defaultsFileName() {
    return QStringLiteral("wificonfig.py");
}

QString BoardSettings::readerFileName() {
    return QStringLiteral("wifimgr.py");
}

QString BoardSettings::webreplPasswordKey() {
    // Kept apart from kKeys: its default is the build's, in webrepl_cfg.py, not in wificonfig.py.
    return QStringLiteral("webrepl_password");
}

std::optional<BoardSettings> BoardSettings::fromDefaults(const QString& wificonfig) {
    // Each match is one whole line: a name, =, a single- or double-quoted literal with backslash
    // escapes, then an optional comment. Any other form, such as a prefixed or concatenated
    // string, does not match and is skipped.
    static const QRegularExpression assignment(
        QStringLiteral(
            R"re(^([A-Za-z_][A-Za-z_0-9]*)[ \t]*=[ \t]*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)')[ \t]*(?:#.*)?$)re"),
        QRegularExpression::MultilineOption);
    BoardSettings s;
    std::array<bool, kKeys.size()> seen{};
    auto it = assignment.globalMatch(wificonfig);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        for (std::size_t k = 0; k < kKeys.size(); ++k) {
            if (m.captured(1) != QLatin1String(kKeys[k].python))
                continue;
            // Tests where group 2 starts rather than whether it is empty, so an empty
            // double-quoted value still reads group 2.
            const QString body = m.capturedStart(2) >= 0 ? m.captured(2) : m.captured(3);
            const std::optional<QString> value = unescapePython(body);
            // A bad escape in any known key rejects the whole file, even when a later assignment
            // would replace it.
            if (!value)
                return std::nullopt;
            // Python keeps the last assignment.
            s.*(kKeys[k].field) = *value;
            seen[k] = true;
        }
    }
    // Each of the table's keys must have been assigned at least once.
    for (bool b : seen)
        if (!b)
            return std::nullopt;
    return s;
}

std::optional<BoardSettings> BoardSettings::fromOwn(const QByteArray& json, const BoardSettings& defaults) {
    // The size limit is checked before any parsing.
    if (json.size() > kMaxFileBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    // Qt's parser takes bytes that are not UTF-8 as replacement characters; the board's does not.
    if (QString::fromUtf8(json).toUtf8() != json)
        return std::nullopt;
    const QJsonObject o = doc.object();
    // Keys missing from the JSON keep the defaults' values and unknown keys are ignored, but a
    // known key that holds anything other than a string rejects the file.
    BoardSettings s = defaults;
    for (const Key& k : kKeys) {
        const QJsonValue v = o.value(QLatin1String(k.json));
        if (v.isUndefined())
            continue;
        if (!v.isString())
            return std::nullopt;
        s.*(k.field) = v.toString();
    }
    const QJsonValue pw = o.value(webreplPasswordKey());
    if (!pw.isUndefined()) {
        if (!pw.isString())
            return std::nullopt;
        s.webreplPassword = pw.toString();
    }
    return s;
}

std::optional<BoardSettings> BoardSettings::carriedOver(bool hasOwnFile, const QString& oldDefaults,
                                                        const QString& newDefaults) {
    if (hasOwnFile)
        return std::nullopt;
    // Returns the old defaults only when they parse and differ from the new ones; new defaults
    // that do not parse compare unequal, so the old ones are returned.
    const std::optional<BoardSettings> old = fromDefaults(oldDefaults);
    if (!old || old == fromDefaults(newDefaults))
        return std::nullopt;
    return old;
}

QString BoardSettings::webreplPasswordProblem(const QString& password) {
    // The checks run in order and the first failure's message is returned; an empty string means
    // the password is accepted.
    if (password.isEmpty())
        return QStringLiteral("连接密码不能为空。");
    if (password.size() > kMaxWebreplPassword)
        return QStringLiteral("连接密码最多 %1 个字符。").arg(kMaxWebreplPassword);
    // The page types it to the board's password prompt; a space would be lost to the eye.
    for (const QChar c : password)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return QStringLiteral("连接密码只能用英文字母、数字和符号，不能有空格。");
    return QString();
}

QString BoardSettings::problem() const {
    // The trimmed copy only decides emptiness; the byte limit and the later checks use the name as
    // typed.
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty())
        return QStringLiteral("小车名字不能为空。");
    // The name is the board's answer to a search, and the host lists only names it can trust.
    if (name.toUtf8().size() > kMaxBoardNameBytes)
        return QStringLiteral("小车名字太长：最多 %1 个字节（一个汉字占 3 个字节）。")
            .arg(kMaxBoardNameBytes);
    // This runs before isBoardName, so a control character gets this message rather than the later
    // one.
    if (hasControl(name) || hasControl(ssid) || hasControl(apSsid))
        return QStringLiteral("名字和网络名称里不能有换行等控制字符。");
    if (!isBoardName(name))
        return QStringLiteral("小车名字里不能有看不见的字符或文字方向控制符。");
    if (ssid.isEmpty())
        return QStringLiteral("无线网络名称不能为空。");
    if (ssid.toUtf8().size() > kMaxSsidBytes)
        return QStringLiteral("无线网络名称太长：最多 %1 个字节（一个汉字占 3 个字节）。").arg(kMaxSsidBytes);
    if (!printableAscii(password) || !printableAscii(apPassword))
        return QStringLiteral("密码只能用英文字母、数字和符号。");
    // An empty station password is accepted, for an open network, while the hotspot password below
    // has a minimum length.
    if (!password.isEmpty() && (password.size() < kMinPassphrase || password.size() > kMaxPassphrase))
        return QStringLiteral("无线网络密码要 %1 到 %2 个字符（不加密的网络请不填）。")
            .arg(kMinPassphrase)
            .arg(kMaxPassphrase);
    if (apSsid.isEmpty())
        return QStringLiteral("热点名称不能为空。");
    if (apSsid.toUtf8().size() > kMaxSsidBytes)
        return QStringLiteral("热点名称太长：最多 %1 个字节（一个汉字占 3 个字节）。").arg(kMaxSsidBytes);
    if (apPassword.size() < kMinPassphrase)
        return QStringLiteral("热点密码至少要 %1 个字符。").arg(kMinPassphrase);
    if (apPassword.size() > kMaxPassphrase)
        return QStringLiteral("热点密码最多 %1 个字符。").arg(kMaxPassphrase);
    // An empty connection password is not checked, and toJson leaves it out of the file.
    if (!webreplPassword.isEmpty())
        return webreplPasswordProblem(webreplPassword);
    return QString();
}

QByteArray BoardSettings::toJson() const {
    QJsonObject o;
    for (const Key& k : kKeys)
        o.insert(QLatin1String(k.json), this->*(k.field));
    if (!webreplPassword.isEmpty())
        o.insert(webreplPasswordKey(), webreplPassword);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// All six fields count, the connection password included, which carriedOver relies on.
bool BoardSettings::operator==(const BoardSettings& o) const {
    return name == o.name && ssid == o.ssid && password == o.password && apSsid == o.apSsid &&
           apPassword == o.apPassword && webreplPassword == o.webreplPassword;
}
