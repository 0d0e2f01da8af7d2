#include "testing/file_neighbour.h"

#include "testing/test_waits.h"

namespace kestrune::testing {

FileNeighbour::FileNeighbour(const QString& folder, Act act, std::chrono::milliseconds after,
                             const QString& sideFolder) {
    const QString what = act == Act::hold   ? QStringLiteral("hold")
                         : act == Act::link ? QStringLiteral("link")
                                            : QStringLiteral("chmod");
    QStringList arguments{folder, what, QString::number(after.count())};
    if (act == Act::link)
        arguments.append(sideFolder);
    process_.start(QStringLiteral(KESTRUNE_FILE_NEIGHBOUR), arguments);
    const WaitingFor waiting("the file neighbour to watch its folder");
    // No time limit: a busy machine may take long to start it; the tests' watchdog names the wait.
    while (process_.state() != QProcess::NotRunning && !process_.canReadLine())
        process_.waitForReadyRead(-1);
    if (process_.readLine().trimmed() != "ready")
        failure_ = QStringLiteral("the file neighbour did not start: ") + process_.errorString() +
                   QString::fromLocal8Bit(process_.readAllStandardError());
}

FileNeighbour::~FileNeighbour() {
    stop();
}

QStringList FileNeighbour::stop() {
    if (process_.state() == QProcess::NotRunning)
        return acted_;
    process_.closeWriteChannel();
    {
        const WaitingFor waiting("the file neighbour to let go of the files it holds");
        process_.waitForFinished(-1);
    }
    for (const QByteArray& line : process_.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            acted_.append(QString::fromLocal8Bit(line));
    return acted_;
}

} // namespace kestrune::testing
