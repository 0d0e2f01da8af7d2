#pragma once

// Shared pieces of the save backup benchmarks: a console's saves, and the event loop until a run
// ended.
#include "bench_support.h"
#include "transfer_engine/testing/engine_console.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <unistd.h>

namespace kestrune::bench {

// A title's folder below the saves, as the console names it; `index` counts from the first.
inline QString titleFolderName(int index) {
    return QStringLiteral("%1").arg(0x0100000000010000ULL + quint64(index), 16, 16, QLatin1Char('0'));
}

// `saves` saves of `bytes` bytes below `root`, `perFolder` to a title's folder, the Nth named
// "save N.dat".
inline void writeSaves(const QString& root, int saves, int perFolder, qint64 bytes = 4096) {
    for (int index = 0; index < saves; ++index) {
        const QString folder = root + QLatin1Char('/') + titleFolderName(index / perFolder);
        QDir().mkpath(folder);
        writePatternFile(folder + QStringLiteral("/save %1.dat").arg(index), bytes);
    }
}

// The event loop until `done` holds, or `limit` passed (a large backup takes longer than the tests'
// wait allows). The loop sleeps between events: a check every few milliseconds costs no core.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QElapsedTimer waited;
    waited.start();
    bool reached = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        reached = done();
        if (reached || waited.elapsed() > limit.count())
            loop.quit();
    });
    check.start();
    loop.exec();
    return reached;
}

// Whether the console's run ended: nothing transfers, and no operation is under way.
inline bool runEnded(const testing::EngineConsole& console) {
    return !console.engine->isTransferring() && !console.model->hasOperationTask();
}

inline bool runUntilEnded(const testing::EngineConsole& console, std::chrono::milliseconds limit) {
    return runUntil([&console] { return runEnded(console); }, limit);
}

// Seconds of `cp -r` of the folder into `scratch`, `sha256sum` of every copied file and `sync`: a
// copy made as durable as a backup, what the disk itself costs.
inline double copyAndHashSeconds(const QString& folder, const QString& scratch) {
    const QString target = scratch + QStringLiteral("/copy");
    QDir().mkpath(scratch);
    QDir(target).removeRecursively();
    ::sync();
    QElapsedTimer timer;
    timer.start();
    const int status =
        QProcess::execute(QStringLiteral("sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("cp -r \"$0\" \"$1\" && find \"$1\" -type f -exec sha256sum {} + "
                                          ">/dev/null && sync"),
                           folder, target});
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (status != 0)
        throw std::runtime_error("the reference copy failed");
    QDir(target).removeRecursively();
    return seconds;
}

} // namespace kestrune::bench
