#pragma once

#include <QString>
#include <QUrl>

// The virtual board's car (the board on this computer that scripts/run.sh starts): its state and
// inputs are served on 127.0.0.1 at a fixed port beside the WebREPL's 8266, which run.sh asks the
// board for. The car page reaches it there.
namespace VirtualCar {

constexpr quint16 kStatePort = 8267;

// The link address names a board on this computer (a loopback address or "localhost"): the only
// board that can be the virtual one.
bool isOnThisComputer(const QString& linkUrl);

// The car page, told where the car's state is.
QUrl pageUrl(quint16 statePort = kStatePort);

} // namespace VirtualCar
