/*
 * Saves the plotter's CSV text as UTF-8 to a file the user picks.
 */
#include "plotdata.h"

#include "prompts.h"

#include <QFileInfo>
#include <QSaveFile>

QString PlotData::save(Prompts& prompts, QWidget* parent, const QString& csv) {
    QString path = prompts.saveFileName(parent, QStringLiteral("保存绘图数据"), QString(),
                                        QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"));
    if (path.isEmpty())
        return QString();
    // A name without a suffix gets .csv: plot becomes plot.csv, while plot.txt stays as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    QSaveFile file(path);
    const QByteArray bytes = csv.toUtf8();
    // A short write counts as a failure, and until commit succeeds the file at path keeps its old
    // contents.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        prompts.notice(parent, QStringLiteral("提示"),
                       QStringLiteral("绘图数据没有保存：%1\n%2").arg(path, file.errorString()));
        return QString();
    }
    return path;
}
