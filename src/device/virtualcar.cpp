/*
 * Decides whether a link address points at this computer, and builds the car page's address with
 * the state port in its query.
 */
#include "virtualcar.h"

#include "pageurls.h"

#include <QHostAddress>
#include <QUrlQuery>

bool VirtualCar::isOnThisComputer(const QString& linkUrl) {
    const QString host = QUrl(linkUrl).host();
    if (host.isEmpty())
        return false;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // A host that is a name other than localhost parses to a null address, so it does not count as
    // this computer.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl VirtualCar::pageUrl(quint16 statePort) {
    QUrl url = PageUrls::carPage();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("port"), QString::number(statePort));
    url.setQuery(query);
    return url;
}
