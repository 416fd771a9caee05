#include "startup.h"

#include "myproxystyle.h"

#include <QApplication>

void registerIconResources() { Q_INIT_RESOURCE(xx); }

void setUpApplicationStyle(QApplication& app) { app.setStyle(new MyProxyStyle); }
