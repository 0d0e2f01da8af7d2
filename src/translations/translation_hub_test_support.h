#pragma once

#include "base/errors.h"

#include <QCoreApplication>
#include <QFuture>
#include <QList>
#include <QPromise>
#include <exception>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace kestrune::testing_support {

// An answer the test gives when it chooses: the seams hand out one per call, in call order.
template <class T> class Gates {
public:
    Gates() = default;
    Gates(const Gates&) = delete;
    Gates& operator=(const Gates&) = delete;
    // An answer left open ends as a cancellation: a future cancelled without a value has no
    // result for its awaiting task to read.
    ~Gates() {
        for (const auto& promise : promises_) {
            if (!promise->future().isFinished()) {
                promise->setException(std::make_exception_ptr(CancellationError{}));
                promise->finish();
            }
        }
    }
    QCoro::Task<T> next() {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        promises_.append(promise);
        return awaitFuture(promise->future());
    }
    int count() const { return int(promises_.size()); }
    void succeed(int index, T value) {
        promises_[index]->addResult(std::move(value));
        promises_[index]->finish();
    }
    void fail(int index, std::exception_ptr error) {
        promises_[index]->setException(error);
        promises_[index]->finish();
    }

private:
    static QCoro::Task<T> awaitFuture(QFuture<T> future) { co_return co_await future; }
    QList<std::shared_ptr<QPromise<T>>> promises_;
};

// Lets finished answers reach the awaiting tasks.
inline void settle() {
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace kestrune::testing_support
