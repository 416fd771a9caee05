#pragma once

#include "pagechannel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// Wraps a command step as the completion of a page script call.
//
// The web engine hands over no further results while one of its own completions is running, so
// a box or dialog opened straight from a completion would wait in vain for the results that are
// meant to arrive while it is open. The step therefore runs from the event loop, right after the
// completion; steps still run in the order their results came. It is dropped when its owner (the
// holder of alive) or the context object is gone by then.
inline PageCallback pageStep(QObject* context, const std::shared_ptr<bool>& alive,
                             std::function<void(const PageResult&)> step) {
    return [context = QPointer<QObject>(context), alive = std::weak_ptr<bool>(alive),
            step = std::move(step)](const PageResult& result) {
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context.data(),
            [alive, step, result] {
                if (!alive.expired())
                    step(result);
            },
            Qt::QueuedConnection);
    };
}
