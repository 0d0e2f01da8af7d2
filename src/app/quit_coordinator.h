#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <qcoro/qcorotask.h>

class QSocketNotifier;

namespace kestrune {

class AppRuntime;

// Every way of quitting (closing the window, the Quit command, SIGTERM, SIGINT, SIGHUP) starts the
// same stop of the run-time, and the process ends only when that stop has finished, so the
// session's close and the journal are never cut short. A request while the stop runs is ignored;
// one before the run-time ever started ends the process at once. Main thread.
class QuitCoordinator : public QObject {
    Q_OBJECT

public:
    // Ends the process's event loop with the status; empty: QCoreApplication::exit.
    using Exit = std::function<void(int status)>;

    explicit QuitCoordinator(AppRuntime& runtime, Exit exit = {}, QObject* parent = nullptr);
    ~QuitCoordinator() override;

    void requestQuit();
    bool isQuitting() const { return isQuitting_; }

    // A close of the window becomes a quit request; the window stays until the stop has ended.
    void watchWindow(QObject* window);
    // SIGTERM, SIGINT and SIGHUP (a logout, a closed terminal) become quit requests through a
    // self-pipe read on the main thread. Only one coordinator per process may do this; false when
    // the pipe cannot be made. The signals stay caught after the coordinator goes: the process is
    // then on its way out, still writing what it holds (settings a lock held up wait up to a few
    // seconds), and a signal then must neither cut that short nor lengthen it. SIGKILL cannot be
    // caught.
    bool handleTerminationSignals();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> quit(QPointer<QuitCoordinator> self, QPointer<AppRuntime> runtime);
    void readSignal();

    AppRuntime& runtime_;
    Exit exit_;
    bool isQuitting_ = false;
    QSocketNotifier* signalNotifier_ = nullptr;
};

} // namespace kestrune
