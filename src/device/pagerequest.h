#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

struct Workbench;

// Runs one request on the REPL page (a script that answers through the bridge's pagereply under
// its own tag) and waits, with events flowing, for the answer: the answer's object when it says
// ok, else nothing with *error set to the page's reason. A page that reloads or dies meanwhile
// ends the wait too.
std::optional<QJsonObject> runPageRequest(Workbench& wb, const QString& script, const QString& tag,
                                          QString* error);
