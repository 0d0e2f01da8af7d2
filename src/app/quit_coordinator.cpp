#include "app/quit_coordinator.h"

#include "app/app_runtime.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

// The self-pipe: the handler may only write, the main thread reads.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitCoordinator::QuitCoordinator(AppRuntime& runtime, Exit exit, QObject* parent)
    : QObject(parent)
    , runtime_(runtime)
    , exit_(exit ? std::move(exit) : [](int status) { QCoreApplication::exit(status); }) {}

// The handler stays installed: once nobody reads the pipe, a signal fills it at most and is
// otherwise let pass (see handleTerminationSignals).
QuitCoordinator::~QuitCoordinator() = default;

void QuitCoordinator::requestQuit() {
    // Exiting now would cut the running stop short.
    if (isQuitting_)
        return;
    isQuitting_ = true;
    if (!runtime_.isRunning() && !runtime_.isStopping()) {
        exit_(0);
        return;
    }
    quit(this, &runtime_);
}

QCoro::Task<void> QuitCoordinator::quit(QPointer<QuitCoordinator> self, QPointer<AppRuntime> runtime) {
    if (runtime) {
        auto stopping = runtime->stop();
        co_await std::move(stopping);
    }
    if (self)
        self->exit_(0);
}

void QuitCoordinator::watchWindow(QObject* window) {
    window->installEventFilter(this);
}

bool QuitCoordinator::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        event->ignore();
        requestQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool QuitCoordinator::handleTerminationSignals() {
    if (signalNotifier_)
        return true;
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // A signal that came while no coordinator read the pipe asked an earlier one.
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, &QuitCoordinator::readSignal);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
    return true;
}

void QuitCoordinator::readSignal() {
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    requestQuit();
}

} // namespace kestrune
