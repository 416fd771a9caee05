/*
 * Maps each page message to the exact text a page sends, and back, through one fixed table kept in
 * the enum's order. texts() gives every text in that order, text() gives one message's text, and
 * parse() finds the message whose text equals the given one; each walks the whole table.
 */
#include "pagemessage.h"

#include <array>
#include <utility>

namespace {

using Entry = std::pair<PageMessage, const char16_t*>;

// Each enum value has exactly one entry, so text() and parse() find at most one match.
const std::array<Entry, 13> kMessages = {{
    {PageMessage::Connected, u"设备连接成功"},
    {PageMessage::Disconnected, u"设备连接断开"},
    {PageMessage::Stored, u"下载成功"},
    {PageMessage::StoreFailed, u"下载失败"},
    {PageMessage::RunCode, u"runcode"},
    {PageMessage::CodeChanged, u"代码变化"},
    {PageMessage::RunEnded, u"程序运行结束"},
    {PageMessage::LoggedIn, u"登录成功"},
    {PageMessage::TimedOut, u"连接超时"},
    {PageMessage::Denied, u"密码错误"},
    {PageMessage::BoardBusy, u"小车忙"},
    {PageMessage::LinkLost, u"网络断开"},
    {PageMessage::Unreachable, u"无法连接"},
}};

} // namespace

QStringList PageMessages::texts() {
    QStringList out;
    for (const Entry& e : kMessages)
        out << QString::fromUtf16(e.second);
    return out;
}

QString PageMessages::text(PageMessage message) {
    for (const Entry& e : kMessages)
        if (e.first == message)
            return QString::fromUtf16(e.second);
    return QString();
}

// The empty text, or a near match such as one with a trailing space, gives nothing.
std::optional<PageMessage> PageMessages::parse(const QString& text) {
    for (const Entry& e : kMessages)
        if (text == QString::fromUtf16(e.second))
            return e.first;
    return std::nullopt;
}
