#pragma once

#include "base/local_file.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// File work of the portal, always relative to the shared folder's descriptor: nothing outside the
// folder and no symbolic link is ever reached, whatever a peer names.
namespace kestrune::wifi {

// Opens the folder itself read-only, a final symbolic link not followed; throws FileSystemError
// (ELOOP for a link, ENOTDIR for a file).
fs::UniqueFd openSharedFolder(const QString& path);

// An entry directly inside the folder opened for reading, when it is a regular file. Opened without
// blocking, so a FIFO or a device never holds the portal up, and checked before anything is read.
fs::UniqueFd openRegularFileForReading(int folderFd, const QByteArray& name);

// Creates a new private file (0600) in the folder; never reuses or follows an existing entry.
// The descriptor, or the errno of the failure.
fs::OpenResult createNewFile(int folderFd, const QByteArray& name);

// The hidden name an upload is received under: "." + a fresh upper-case UUID + ".kestrune-upload".
QByteArray newUploadTemporaryName();
// Whether the name has exactly that form.
bool isUploadTemporaryName(const QByteArray& name);
// Creates the upload's temporary file and keeps it locked while the descriptor lives, so that the
// start of another portal on the same folder never takes it for a leftover. The descriptor, or the
// errno of the failure (EAGAIN when such a start took the name first).
fs::OpenResult createUploadTemporaryFile(int folderFd, const QByteArray& name);
// Removes the upload temporaries that no portal is receiving any more (a process killed during an
// upload leaves one): regular files of this user with exactly that name form, whose lock can be
// had. Everything else stays. Never fails.
void removeAbandonedUploads(int folderFd);

struct ListedFile {
    QByteArray name;
    qint64 size = 0;
};
// Regular, non-hidden files directly in the folder, in the order the folder lists them.
// An unreadable folder lists nothing.
QList<ListedFile> listRegularFiles(int folderFd);

// Bytes the user may still write on the folder's file system; nothing when that cannot be told.
std::optional<qint64> availableBytes(int folderFd);

// The name tried at attempt k (0: the desired name; k: "base k+1.ext").
QString publicationCandidate(const QString& desiredName, int attempt);
inline constexpr int publicationAttempts = 10000;
// Moves the temporary entry to the desired name, or the first free numbered name, never replacing
// anything. The final name; FileSystemError (EEXIST once every attempt met a taken name).
QString publishWithoutReplacing(int folderFd, const QByteArray& temporaryName, const QString& desiredName);

} // namespace kestrune::wifi
