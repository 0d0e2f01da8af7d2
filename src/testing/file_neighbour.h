#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>

namespace kestrune::testing {

// Another program (kestrune_file_neighbour, its own process) that does one thing to every regular
// file made or moved into a folder tree while it runs: holds it open for a while, as a desktop
// indexer or a virus scanner does; gives it a second name in a side folder, as a backup tool's
// hard-link snapshot does; or makes it 0600. Started watching; stop() ends it.
class FileNeighbour {
public:
    enum class Act { hold, link, chmod };

    // `after`: how long each file is held, or how long after it appeared it is linked or changed.
    // `sideFolder`: where the links go (same file system, outside the tree).
    FileNeighbour(const QString& folder, Act act, std::chrono::milliseconds after,
                  const QString& sideFolder = {});
    ~FileNeighbour();
    FileNeighbour(const FileNeighbour&) = delete;
    FileNeighbour& operator=(const FileNeighbour&) = delete;

    // Empty once it watches the tree; else why it does not.
    const QString& failure() const { return failure_; }

    // Ends it (it closes what it holds and makes the links and changes still to come first) and
    // answers the files it acted on, one line each:
    // "held <path>", "linked <path>" or "changed <path>".
    QStringList stop();

private:
    QProcess process_;
    QString failure_;
    QStringList acted_;
};

} // namespace kestrune::testing
