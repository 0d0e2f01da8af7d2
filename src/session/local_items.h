#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// Reading the local side of an upload: what an item is, what a folder holds, how paths join.
namespace kestrune::localitems {

// What the file system says about one local item itself (a final symbolic link is not followed).
struct LocalItem {
    bool isDirectory = false;
    bool isRegularFile = false;
    bool isSymbolicLink = false;
    std::optional<qint64> size; // regular files only
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;
};
// Throws FileSystemError.
LocalItem readLocalItem(const QString& path);

// Items the file manager hides: on Linux, every name that begins with a dot.
bool isHiddenName(const QString& name);
// The names directly inside a local folder, hidden items skipped, in the file system's order.
// Throws FileSystemError.
QStringList visibleChildNames(const QString& folder);

// The last component of a local path ("/a/b/" gives "b").
QString lastPathComponent(const QString& path);
QString childPath(const QString& folder, const QString& name);

} // namespace kestrune::localitems
