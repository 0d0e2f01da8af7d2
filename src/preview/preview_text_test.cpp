#include "preview/preview_text.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

std::optional<PreviewText> readBytes(const QByteArray& bytes, PreviewText::Limits limits = {}) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return PreviewText::read(buffer, limits);
}

qsizetype longestBlock(const QTextDocument& document) {
    qsizetype longest = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        longest = std::max<qsizetype>(longest, block.length() - 1);
    return longest;
}

// Whatever blocks the lines were put in, the text reads and copies as the file's lines.
TEST(PreviewText, LinesReadAsTheFileHasThemWhateverTheirBlocks) {
    const QByteArray hundred = QByteArray("x\n").repeated(100);
    const QByteArray longLine(10'000, 'y');
    // A character outside the basic plane right where the long line is cut.
    const QByteArray straddling =
        QByteArray(PreviewText::blockCharacters - 1, 'z') + "\xF0\x9F\x8E\xAE" + "end";
    const struct {
        const char* title;
        QByteArray bytes;
        qint64 piece;
        QString text;
        int blocks;
    } cases[] = {
        {"line feeds", "a\nb\n", 1 << 16, QStringLiteral("a\nb\n"), 1},
        {"CR LF", "a\r\nb", 1 << 16, QStringLiteral("a\nb"), 1},
        {"CR LF split between two pieces", "abc\r\ndef", 4, QStringLiteral("abc\ndef"), 1},
        {"old Mac returns", "a\rb\r\rc", 1 << 16, QStringLiteral("a\nb\n\nc"), 1},
        {"a block closes after its last line", hundred, 1 << 16, QString::fromLatin1(hundred), 4},
        {"a long line is cut", longLine, 1 << 16,
         QString(4096, 'y') + '\n' + QString(4096, 'y') + '\n' + QString(10'000 - 8192, 'y'), 3},
        {"never inside a surrogate pair", straddling, 1 << 16,
         QString(PreviewText::blockCharacters - 1, 'z') + QStringLiteral("\U0001F3AE\nend"), 2},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        PreviewText::Limits limits;
        limits.piece = each.piece;
        const std::optional<PreviewText> text = readBytes(each.bytes, limits);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->isComplete());
        EXPECT_EQ(text->document()->toPlainText(), each.text);
        EXPECT_EQ(text->document()->blockCount(), each.blocks);
        EXPECT_LE(longestBlock(*text->document()), PreviewText::blockCharacters + 1);
    }
}

TEST(PreviewText, OnlyTextCountsAndALongFileShowsItsBeginning) {
    PreviewText::Limits small;
    small.bytes = 64;
    small.cleanBeginning = 16;
    small.piece = 16;
    const QByteArray lines = QByteArray("0123456789abcde\n").repeated(4);
    const struct {
        const char* title;
        QByteArray bytes;
        // Nothing: not text.
        std::optional<QString> text;
        bool complete;
    } cases[] = {
        {"within the limit", lines, QString::fromLatin1(lines), true},
        {"past the limit", lines + "TAIL", QString::fromLatin1(lines), false},
        {"not UTF-8 at its beginning", "ok\xff\xfe then text", std::nullopt, false},
        {"a NUL at its beginning", QByteArray("save\0data", 9), std::nullopt, false},
        // Past the beginning, the piece that is not text ends what is shown.
        {"not text further on", lines.left(32) + QByteArray(16, '\0'), QString::fromLatin1(lines.left(32)),
         false},
        {"an empty file", QByteArray(), QString(), true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        const std::optional<PreviewText> text = readBytes(each.bytes, small);
        ASSERT_EQ(text.has_value(), each.text.has_value());
        if (!text)
            continue;
        EXPECT_EQ(text->document()->toPlainText(), *each.text);
        EXPECT_EQ(text->isComplete(), each.complete);
    }
}

// Made on a worker for the window's thread, a document is deleted in that thread, also when the
// worker drops it.
TEST(PreviewText, TheDocumentLivesAndDiesInItsOwnersThread) {
    QThread* window = QThread::currentThread();
    const QByteArray bytes = "words\n";
    std::optional<PreviewText> kept;
    QPointer<QTextDocument> dropped;
    // A thread of its own: a pool's task may run on the thread that waits for it.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QBuffer first;
        first.setData(bytes);
        first.open(QIODevice::ReadOnly);
        kept = PreviewText::read(first, {}, window);
        QBuffer second;
        second.setData(bytes);
        second.open(QIODevice::ReadOnly);
        dropped = PreviewText::read(second, {}, window)->document();
    }));
    worker->start();
    ASSERT_TRUE(worker->wait());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->document()->thread(), window);
    ASSERT_FALSE(dropped.isNull()) << "not deleted in the worker";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dropped.isNull());
}

} // namespace
