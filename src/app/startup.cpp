#include "startup.h"

#include <QtGlobal>

void registerIconResources() { Q_INIT_RESOURCE(xx); }
