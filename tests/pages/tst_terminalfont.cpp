// Chinese text in the REPL page's terminal, as the program's engine draws it: a wide character
// takes two cells of the grid, and its glyph is exactly two cells wide, so Chinese shows without
// gaps between the characters ("你好", not "你 好") and the columns after it stay in line.

#include "pagehost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const QString kText = QStringLiteral("你好ab中文，x");

// The first row of the terminal: xterm's cells, every drawn character's box, the letter spacing of
// each run, and the glyph advances of the terminal's own font.
const char kMeasure[] = R"JS((() => {
  const t = window.__terminal;
  const buffer = t.buffer.active;
  const line = buffer.getLine(buffer.viewportY);
  const cells = [];
  for (let x = 0; x < 12; x++) {
    const c = line.getCell(x);
    cells.push({ chars: c.getChars(), width: c.getWidth() });
  }
  const row = document.querySelector('.xterm-rows').children[0];
  const boxes = [];
  const spacing = [];
  const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    spacing.push({ text: n.data, spacing: getComputedStyle(n.parentElement).letterSpacing });
    for (let i = 0; i < n.data.length; i++) {
      const range = document.createRange();
      range.setStart(n, i);
      range.setEnd(n, i + 1);
      boxes.push({ ch: n.data[i], left: range.getBoundingClientRect().left });
    }
  }
  const canvas = document.createElement('canvas').getContext('2d');
  canvas.font = `${t.options.fontSize}px ${t.options.fontFamily}`;
  const advance = {};
  for (const ch of ['a', 'b', 'x', '你', '好', '中', '文', '，']) advance[ch] = canvas.measureText(ch).width;
  return JSON.stringify({ cells, boxes, spacing, advance });
})())JS";

} // namespace

class tst_terminalfont : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        const QStringList problems = PageHost::takeConsoleProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void chineseTakesExactlyTwoCells() {
        PageHost repl(PageHost::replPage());
        QVERIFY(repl.loadKnownPage());
        repl.eval(QStringLiteral("window.__terminal.write('\\x1b[2J\\x1b[H%1\\r\\n')").arg(kText));
        // It draws what it was given on its next frame.
        QVERIFY(PageHost::waitFor([&] {
            return repl
                .eval(QStringLiteral("document.querySelector('.xterm-rows').children[0].textContent === '%1'")
                          .arg(kText))
                .isTrue();
        }));
        const QJsonObject m =
            QJsonDocument::fromJson(repl.text(QString::fromUtf8(kMeasure)).toUtf8()).object();
        QVERIFY(!m.isEmpty());

        // The grid: each wide character takes a cell and the empty one after it.
        QStringList grid;
        for (const QJsonValue& cell : m.value(QStringLiteral("cells")).toArray())
            grid << cell[QStringLiteral("chars")].toString() +
                        QString::number(cell[QStringLiteral("width")].toInt());
        QCOMPARE(grid, (QStringList{"你2", "0", "好2", "0", "a1", "b1", "中2", "0", "文2", "0", "，2", "0"}));

        // As drawn: the narrow characters one cell apart, the wide ones two; no run is spread out.
        QHash<QString, double> left;
        for (const QJsonValue& box : m.value(QStringLiteral("boxes")).toArray())
            left.insert(box[QStringLiteral("ch")].toString(), box[QStringLiteral("left")].toDouble());
        const double cell = left.value("b") - left.value("a");
        QVERIFY2(cell > 4, qPrintable(QString::number(cell)));
        const QList<QPair<QString, QString>> wideSteps{
            {"你", "好"}, {"好", "a"}, {"中", "文"}, {"文", "，"}, {"，", "x"}};
        for (const auto& step : wideSteps)
            QVERIFY2(qAbs(left.value(step.second) - left.value(step.first) - 2 * cell) < 0.05,
                     qPrintable(QStringLiteral("%1 to %2: %3, cell %4")
                                    .arg(step.first, step.second)
                                    .arg(left.value(step.second) - left.value(step.first))
                                    .arg(cell)));
        for (const QJsonValue& run : m.value(QStringLiteral("spacing")).toArray()) {
            const QString spacing = run[QStringLiteral("spacing")].toString();
            QVERIFY2(spacing == QLatin1String("normal") || spacing == QLatin1String("0px"),
                     qPrintable(run[QStringLiteral("text")].toString() + QStringLiteral(": ") + spacing));
        }

        // The font's own glyphs fill their cells exactly: a gap is what xterm adds when a wide
        // glyph is narrower than two cells.
        const QJsonObject advance = m.value(QStringLiteral("advance")).toObject();
        for (const QString& narrow : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("x")})
            QVERIFY2(qAbs(advance.value(narrow).toDouble() - cell) < 0.01,
                     qPrintable(narrow + QStringLiteral(": ") +
                                QString::number(advance.value(narrow).toDouble())));
        for (const QString& wide : {QStringLiteral("你"), QStringLiteral("好"), QStringLiteral("中"),
                                    QStringLiteral("文"), QStringLiteral("，")})
            QVERIFY2(qAbs(advance.value(wide).toDouble() - 2 * cell) < 0.01,
                     qPrintable(QStringLiteral("%1: %2, cell %3")
                                    .arg(wide)
                                    .arg(advance.value(wide).toDouble())
                                    .arg(cell)));
        repl.shot(QStringLiteral("terminal-chinese"));
    }
};

QTEST_MAIN(tst_terminalfont)
#include "tst_terminalfont.moc"
