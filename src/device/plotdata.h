#pragma once

#include <QString>

class Prompts;
class QWidget;

// The REPL page's plotter data, saved where the user chooses: the page hands over the CSV text
// (a page cannot write files), the user picks a file in a save dialog, and the text is written as
// UTF-8, replacing the file in one step. A failure is told in a box; a cancelled dialog does
// nothing.
namespace PlotData {

// The path written, or the empty text when nothing was (cancelled, or failed and told).
QString save(Prompts& prompts, QWidget* parent, const QString& csv);

} // namespace PlotData
