#pragma once

#include "pagechannel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// Wraps a command step as the completion of a page script call (which the page channel runs from
// the event loop, in the order the results came). The step is dropped when its owner (the holder
// of alive) or the context object is gone by then.
inline PageCallback pageStep(QObject* context, const std::shared_ptr<bool>& alive,
                             std::function<void(const PageResult&)> step) {
    return [context = QPointer<QObject>(context), alive = std::weak_ptr<bool>(alive),
            step = std::move(step)](const PageResult& result) {
        if (context && !alive.expired())
            step(result);
    };
}
