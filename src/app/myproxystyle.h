/*
 * Declares a Fusion-based proxy style whose one change is a 50-pixel small icon size.
 */
#pragma once

#include <QProxyStyle>

// Fusion, with small icons of 50 pixels.
class MyProxyStyle final : public QProxyStyle {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyProxyStyle)

public:
    MyProxyStyle();
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
