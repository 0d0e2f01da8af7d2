#pragma once

#include "backups/core/save_backup_integrity_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::testing {

// A scratch folder by its real path, so a system folder that is itself a link (a /tmp moved
// elsewhere) does not make every check refuse.
class ScratchFolder {
public:
    ScratchFolder() { EXPECT_TRUE(dir_.isValid()); }

    QString path(const QString& relative = {}) const {
        const QString root = QDir(dir_.path()).canonicalPath();
        return relative.isEmpty() ? root : root + u'/' + relative;
    }
    QString write(const QString& relative, const QByteArray& bytes) const {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(out.write(bytes), bytes.size());
        return file;
    }
    QString folder(const QString& relative) const {
        QDir().mkpath(path(relative));
        return path(relative);
    }
    QString link(const QString& relative, const QString& target) const {
        const QString file = path(relative);
        EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(file).constData()), 0);
        return file;
    }
    QByteArray read(const QString& relative) const { return contentsOf(path(relative)); }

    static QByteArray contentsOf(const QString& file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
    }
    static quint64 inodeOf(const QString& file) {
        struct stat info {};
        return ::lstat(QFile::encodeName(file).constData(), &info) == 0 ? static_cast<quint64>(info.st_ino)
                                                                        : 0;
    }
    // Every name in the folder, hidden ones included: a failed write must leave no temporary file.
    static QStringList entriesOf(const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

private:
    QTemporaryDir dir_;
};

// Files cannot grow past a few bytes while this lives, so the next write fails with EFBIG the way a
// full disk fails it, even for root. CTest runs each test in its own process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { bytes, previous_.rlim_max };
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit previous_ {};
    void (*previousHandler_)(int) = nullptr;
};

// The save-backup refusal of a call, or none when it passes; other errors pass through.
template <class Call> std::optional<SaveBackupIntegrityError> integrityRefusalOf(Call call) {
    try {
        call();
        return std::nullopt;
    } catch (const SaveBackupIntegrityError& error) {
        return error;
    }
}

inline std::string describe(const std::optional<SaveBackupIntegrityError>& error) {
    return error ? error->englishDescription().toStdString() : "passes";
}

} // namespace kestrune::testing
