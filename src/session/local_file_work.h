#pragma once

#include <QByteArray>
#include <QString>

namespace kestrune::localfile {

// Whether anything stands at the path, a dangling symbolic link included (lstat).
bool itemExists(const QString& path);
// Whether a real folder stands at the path; a symbolic link to one is not followed.
bool isRealDirectory(const QString& path);
// Creates the folder with every missing folder above it; an existing folder is fine. Throws
// FileSystemError.
void createDirectories(const QString& path);

// A file descriptor that is closed when released.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int descriptor)
        : descriptor_(descriptor) {}
    ~FileHandle() { closeQuietly(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Takes ownership of the descriptor, closing any held before.
    void reset(int descriptor) {
        closeQuietly();
        descriptor_ = descriptor;
    }
    int descriptor() const { return descriptor_; }
    bool isOpen() const { return descriptor_ >= 0; }
    // Writes every byte or throws FileSystemError naming the path.
    void writeAll(const char* data, qsizetype size, const QString& path);
    // Throws FileSystemError when the close reports a failure (a late write error).
    void close(const QString& path);
    void closeQuietly() noexcept;

private:
    int descriptor_ = -1;
};

} // namespace kestrune::localfile
