/*
 * Sizes small icons at 50 pixels and leaves every other metric to Fusion's.
 */
#include "myproxystyle.h"

MyProxyStyle::MyProxyStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

int MyProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    if (metric == PM_SmallIconSize)
        return 50;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
