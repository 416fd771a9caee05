// Runs a real scan with the connection dialog as the user would (Search, then Connect) on the
// machine's own network, and prints what the dialog showed and emitted as one JSON object. The
// namespace test starts it inside a network namespace, where the test process itself cannot go.
#include "meconnect.h"
#include "scriptedprompts.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

QJsonArray array(const QStringList& texts) {
    return QJsonArray::fromStringList(texts);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    ScriptedPrompts prompts;
    meconnect dialog(&prompts);
    QJsonArray emitted;
    QObject::connect(&dialog, &meconnect::dialogSignel, [&](int flag, const QString& address) {
        emitted.append(QJsonArray{flag, address});
    });

    // What the field showed while the scan ran: the count of boards that had answered.
    QStringList progress;
    QObject::connect(dialog.lineEdit, &QLineEdit::textChanged, [&](const QString& text) {
        if (dialog.scanning())
            progress << text;
    });

    dialog.openw();
    QEventLoop scan;
    QObject::connect(&dialog, &meconnect::scanFinished, &scan, &QEventLoop::quit);
    dialog.scanwifi->click();
    const QString searching = dialog.label->text();
    if (dialog.scanning())
        scan.exec();
    QStringList list;
    for (int i = 0; i < dialog.comboBox->count(); ++i)
        list << dialog.comboBox->itemText(i);
    QJsonObject out{{QStringLiteral("locals"), array(systemLocalAddresses())},
                    {QStringLiteral("eqnum"), dialog.eqnum},
                    {QStringLiteral("ipaddr"), array(dialog.ipaddr)},
                    {QStringLiteral("eqname"), array(dialog.eqname)},
                    {QStringLiteral("list"), array(list)},
                    {QStringLiteral("field"), dialog.lineEdit->text()},
                    {QStringLiteral("label"), dialog.label->text()},
                    {QStringLiteral("searching"), searching},
                    {QStringLiteral("progress"), array(progress)}};
    dialog.connectwifi->click();
    out.insert(QStringLiteral("emitted"), emitted);
    QStringList notices;
    for (const ScriptedPrompts::Asked& asked : prompts.asked)
        notices << asked.text;
    out.insert(QStringLiteral("notices"), array(notices));

    const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}
