#include "base/kestrune_log.h"
#include "preview/preview_sharing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorotask.h>

using namespace kestrune;

namespace {

// PATH is replaced while a test runs: the given folder first, so the fake xdg-email is found
// before a real one, and the system folders only when asked for.
class PathOverride {
public:
    explicit PathOverride(const QString& folder, bool withSystemFolders = false)
        : saved_(qgetenv("PATH")) {
        qputenv("PATH",
                (folder + (withSystemFolders ? QStringLiteral(":/usr/bin:/bin") : QString())).toLocal8Bit());
    }
    ~PathOverride() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

qsizetype loggedFailures() {
    KestruneLog::flush();
    try {
        return KestruneLog::diagnosticReport().count(QStringLiteral("preview.share.prepare.failed"));
    } catch (const std::exception&) {
        return 0;
    }
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PreviewSharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(QDir().mkpath(root()));
        QImage picture(6, 4, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(picture.save(scratch.filePath(QStringLiteral("shot.png"))));
        QFile text(scratch.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("hello");
    }

    QString root() const { return scratch.filePath(QStringLiteral("tmp")); }
    QString sharingFolder() const { return QDir(root()).filePath(QStringLiteral("Sharing")); }

    // Records every hand-over instead of reaching the desktop.
    PreviewShareSystem recording() {
        PreviewShareSystem system;
        system.setClipboard = [this](QMimeData* data) { clipboard.reset(data); };
        system.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        system.showInFileManager = [this](const QString& path) {
            shown.append(path);
            return true;
        };
        system.findEmailProgram = [] { return QString(); };
        return system;
    }

    bool share(PreviewSharing& sharing, PreviewShareAction action, const QString& name, bool isImage) {
        return QCoro::waitFor(sharing.share(action, scratch.filePath(name), isImage));
    }

    QTemporaryDir scratch;
    std::unique_ptr<QMimeData> clipboard;
    QList<QUrl> opened;
    QStringList shown;
};

TEST_F(PreviewSharingTest, EveryActionHandsOverAPrivateCopyNeverThePreviewsFile) {
    PreviewSharing sharing(recording(), root());
    EXPECT_EQ(sharing.availableActions(),
              (QList<PreviewShareAction>{PreviewShareAction::copy, PreviewShareAction::open,
                                         PreviewShareAction::showInFileManager}));

    ASSERT_TRUE(share(sharing, PreviewShareAction::copy, QStringLiteral("shot.png"), true));
    ASSERT_TRUE(clipboard);
    ASSERT_EQ(clipboard->urls().size(), 1);
    const QString copied = clipboard->urls().first().toLocalFile();
    EXPECT_TRUE(clipboard->hasImage());
    EXPECT_EQ(qvariant_cast<QImage>(clipboard->imageData()).size(), QSize(6, 4));

    ASSERT_TRUE(share(sharing, PreviewShareAction::copy, QStringLiteral("notes.txt"), false));
    EXPECT_FALSE(clipboard->hasImage());
    EXPECT_EQ(clipboard->data(QStringLiteral("text/uri-list")),
              QUrl::fromLocalFile(sharing.sharedPaths().last()).toEncoded() + "\r\n");

    ASSERT_TRUE(share(sharing, PreviewShareAction::open, QStringLiteral("notes.txt"), false));
    ASSERT_TRUE(share(sharing, PreviewShareAction::showInFileManager, QStringLiteral("shot.png"), true));
    ASSERT_EQ(opened.size(), 1);
    ASSERT_EQ(shown.size(), 1);

    // Four shares, four copies, each in its own folder under "Sharing", all still there: a paste
    // may come much later.
    const QStringList paths = sharing.sharedPaths();
    EXPECT_EQ(paths, (QStringList{copied, paths[1], opened.first().toLocalFile(), shown.first()}));
    for (const QString& path : paths) {
        const QFileInfo info(path);
        EXPECT_EQ(QFileInfo(info.absolutePath()).absolutePath(), sharingFolder()) << path.toStdString();
        EXPECT_EQ(readAll(path), readAll(scratch.filePath(info.fileName()))) << path.toStdString();
    }
    EXPECT_EQ(QDir(sharingFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 4);

    sharing.releaseAll();
    EXPECT_TRUE(sharing.sharedPaths().isEmpty());
    EXPECT_TRUE(QDir(sharingFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(PreviewSharingTest, AFileThatIsGoneHandsOverNothingAndTheNextShareWorks) {
    PreviewSharing sharing(recording(), root());
    const qsizetype failuresBefore = loggedFailures();
    EXPECT_FALSE(share(sharing, PreviewShareAction::copy, QStringLiteral("removed.png"), true));
    EXPECT_EQ(loggedFailures(), failuresBefore + 1);
    EXPECT_FALSE(clipboard);
    EXPECT_TRUE(sharing.sharedPaths().isEmpty());
    EXPECT_TRUE(QDir(sharingFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    EXPECT_TRUE(share(sharing, PreviewShareAction::copy, QStringLiteral("notes.txt"), false));
    EXPECT_EQ(sharing.sharedPaths().size(), 1);
}

TEST_F(PreviewSharingTest, EmailIsOfferedOnlyWithXdgEmailWhichReceivesTheCopy) {
    const QString bin = scratch.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    {
        const PathOverride path(bin);
        EXPECT_FALSE(PreviewSharing(PreviewShareSystem::desktop(), root())
                         .availableActions()
                         .contains(PreviewShareAction::email));
    }

    const QString record = scratch.filePath(QStringLiteral("arguments"));
    const QString script = QDir(bin).filePath(QStringLiteral("xdg-email"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '%1.tmp'\n"
                                  "mv '%1.tmp' '%1'\n")
                       .arg(record)
                       .toUtf8());
    }
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const PathOverride path(bin, true);

    PreviewShareSystem system = PreviewShareSystem::desktop();
    system.setClipboard = [](QMimeData* data) { delete data; };
    PreviewSharing sharing(system, root());
    ASSERT_TRUE(sharing.availableActions().contains(PreviewShareAction::email));
    ASSERT_TRUE(share(sharing, PreviewShareAction::email, QStringLiteral("notes.txt"), false));

    // The mail program runs detached: however long a busy machine takes to start it.
    while (!QFile::exists(record))
        QThread::msleep(10);
    QList<QByteArray> arguments = readAll(record).split('\0');
    arguments.removeLast();
    ASSERT_EQ(sharing.sharedPaths().size(), 1);
    EXPECT_EQ(arguments, (QList<QByteArray>{"--attach", sharing.sharedPaths().first().toUtf8()}));
    EXPECT_EQ(readAll(sharing.sharedPaths().first()), QByteArray("hello"));
}

} // namespace
