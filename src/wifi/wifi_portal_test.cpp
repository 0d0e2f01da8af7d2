#include "base/file_system.h"
#include "testing/local_test_files.h"
#include "wifi/wifi_portal.h"
#include "wifi/wifi_test_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::wifi {
namespace {

using namespace std::chrono_literals;
using testing::connectToPort;
using testing::exchange;
using testing::portOf;
using testing::readUntilClosed;
using testing::sendAll;
using testing::waitUntil;
using State = WiFiPortal::State;

class PortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        share_ = dir_.filePath(QStringLiteral("share"));
        kestrune::testing::writeFile(share_ + QStringLiteral("/a.txt"), "hello");
        options_.hostAddress = [] { return QStringLiteral("127.0.0.1"); };
    }

    std::unique_ptr<WiFiPortal> startedPortal() {
        auto portal = std::make_unique<WiFiPortal>(share_, options_);
        portal->start();
        EXPECT_TRUE(waitUntil([&] { return portal->state() == State::ready(); }));
        return portal;
    }

    QByteArray prefix(const WiFiPortal& portal) const { return '/' + portal.token().toLatin1() + '/'; }

    QByteArray upload(const WiFiPortal& portal, const QByteArray& name, qint64 length) const {
        return "PUT " + prefix(portal) + "upload HTTP/1.1\r\nx-filename: " + name +
               "\r\ncontent-length: " + QByteArray::number(length) + "\r\n\r\n";
    }

    bool hasTemporaryUpload() const {
        return !QDir(share_)
                    .entryList({QStringLiteral("*.kestrune-upload")}, QDir::Hidden | QDir::Files)
                    .isEmpty();
    }

    QTemporaryDir dir_;
    QString share_;
    WiFiPortal::Options options_;
};

TEST_F(PortalTest, ANewPortalWaitsWithAFreshToken) {
    WiFiPortal first(share_);
    WiFiPortal second(share_);
    EXPECT_EQ(first.state(), State::starting());
    EXPECT_EQ(first.address(), QString());
    EXPECT_EQ(first.transferredFiles(), 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(first.token()).hasMatch());
    EXPECT_NE(first.token(), second.token());
    // Stopping a portal that never started only marks it stopped.
    first.stop();
    EXPECT_EQ(first.state(), State::stopped());
}

TEST_F(PortalTest, StartRefusesLinksFilesAndASecondStart) {
    ASSERT_TRUE(QFile::link(share_, dir_.filePath(QStringLiteral("link"))));
    const struct {
        QString folder;
        int code;
    } cases[] = {{dir_.filePath(QStringLiteral("link")), ELOOP},
                 {share_ + QStringLiteral("/a.txt"), ENOTDIR}};
    for (const auto& c : cases) {
        WiFiPortal portal(c.folder, options_);
        try {
            portal.start();
            ADD_FAILURE() << c.folder.toStdString();
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
        EXPECT_EQ(portal.state(), State::starting());
    }

    const auto portal = startedPortal();
    const QString address = portal->address();
    try {
        portal->start();
        ADD_FAILURE();
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.code(), EALREADY);
    }
    EXPECT_EQ(portal->state(), State::ready());
    EXPECT_EQ(portal->address(), address);
    EXPECT_EQ(exchange(portOf(address), "GET " + prefix(*portal) + " HTTP/1.1\r\n\r\n").statusLine(),
              "HTTP/1.1 200 OK");
}

TEST_F(PortalTest, ReadyPortalAnnouncesItsAddressAndAStopClosesIt) {
    const auto portal = startedPortal();
    const quint16 port = portOf(portal->address());
    EXPECT_EQ(portal->address(), QStringLiteral("http://127.0.0.1:%1/%2/").arg(port).arg(portal->token()));
    portal->stop();
    EXPECT_EQ(portal->state(), State::stopped());
    EXPECT_FALSE(portal->address().isEmpty());
    const int fd = connectToPort(port);
    EXPECT_LT(fd, 0);
    if (fd >= 0)
        ::close(fd);
}

TEST_F(PortalTest, CountsCompletedTransfersOnly) {
    const auto portal = startedPortal();
    const quint16 port = portOf(portal->address());
    EXPECT_EQ(exchange(port, "GET " + prefix(*portal) + " HTTP/1.1\r\n\r\n").statusLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(exchange(port, "GET " + prefix(*portal) + "file/missing HTTP/1.1\r\n\r\n").statusLine(),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(exchange(port, "GET " + prefix(*portal) + "file/a.txt HTTP/1.1\r\n\r\n").body(), "hello");
    EXPECT_EQ(exchange(port, upload(*portal, "b.txt", 3) + "abc").statusLine(), "HTTP/1.1 201 Created");
    EXPECT_EQ(exchange(port, upload(*portal, "c.txt", 0)).statusLine(), "HTTP/1.1 201 Created");
    EXPECT_TRUE(waitUntil([&] { return portal->transferredFiles() == 3; }));
    EXPECT_EQ(kestrune::testing::fileMode(share_ + QStringLiteral("/b.txt")), mode_t(0600));
}

TEST_F(PortalTest, AMissingTemplateIsAServerErrorNotAnEmptyPage) {
    options_.templatePath = dir_.filePath(QStringLiteral("missing.html"));
    const auto portal = startedPortal();
    const testing::RawReply reply =
        exchange(portOf(portal->address()), "GET " + prefix(*portal) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.statusLine(), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(reply.body(), "Page unavailable");
}

TEST_F(PortalTest, AStopDropsResultsThatArriveLate) {
    const auto portal = startedPortal();
    EXPECT_EQ(
        exchange(portOf(portal->address()), "GET " + prefix(*portal) + "file/a.txt HTTP/1.1\r\n\r\n").body(),
        "hello");
    // The count is on its way to the main thread; the stop comes first.
    portal->stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(portal->transferredFiles(), 0);
    EXPECT_EQ(portal->state(), State::stopped());
}

TEST_F(PortalTest, ServesEightConnectionsAndRefusesTheNinth) {
    const auto portal = startedPortal();
    const quint16 port = portOf(portal->address());
    std::vector<int> open;
    for (int i = 0; i < 8; ++i)
        open.push_back(connectToPort(port));
    // Each of the eight is served: a byte of a request line keeps it waiting for more.
    for (int fd : open)
        sendAll(fd, "G");
    const int ninth = connectToPort(port);
    ASSERT_GE(ninth, 0);
    EXPECT_EQ(readUntilClosed(ninth), QByteArray());
    ::close(ninth);

    ::close(open.back());
    open.pop_back();
    EXPECT_TRUE(waitUntil([&] {
        return exchange(port, "GET " + prefix(*portal) + " HTTP/1.1\r\n\r\n").statusLine() ==
               "HTTP/1.1 200 OK";
    }));
    for (int fd : open)
        ::close(fd);
}

TEST_F(PortalTest, UploadsReserveFreeSpaceWithAMargin) {
    options_.availableBytes = [](int) -> std::optional<qint64> { return 100 * 1024 * 1024; };
    const auto portal = startedPortal();
    const quint16 port = portOf(portal->address());
    const int first = connectToPort(port);
    sendAll(first, upload(*portal, "big.bin", 30 * 1024 * 1024) + "partial");
    ASSERT_TRUE(waitUntil([&] { return hasTemporaryUpload(); }));

    // 30 + 10 + 64 MiB would eat into the margin.
    const QByteArray second = upload(*portal, "small.bin", 10 * 1024 * 1024);
    EXPECT_EQ(exchange(port, second).statusLine(), "HTTP/1.1 507 Insufficient Storage");

    // A peer that leaves mid-upload takes its temporary file and its reservation with it.
    ::close(first);
    ASSERT_TRUE(waitUntil([&] { return !hasTemporaryUpload(); }));
    EXPECT_TRUE(waitUntil([&] {
        return exchange(port, second + QByteArray(10 * 1024 * 1024, 's')).statusLine() ==
               "HTTP/1.1 201 Created";
    }));
    EXPECT_FALSE(QFile::exists(share_ + QStringLiteral("/big.bin")));
}

TEST_F(PortalTest, AStartRemovesUploadsNobodyReceivesAnyMore) {
    const auto uploadName = [](QUuid::StringFormat format, bool upper) {
        const QString id = QUuid::createUuid().toString(format);
        return QLatin1Char('.') + (upper ? id.toUpper() : id.toLower()) + QStringLiteral(".kestrune-upload");
    };
    const QString abandoned = share_ + QLatin1Char('/') + uploadName(QUuid::WithoutBraces, true);
    kestrune::testing::writeFile(abandoned, "half a photo");
    // Another portal on the same folder is still receiving this one: its lock is held.
    const QString receiving = share_ + QLatin1Char('/') + uploadName(QUuid::WithoutBraces, true);
    kestrune::testing::writeFile(receiving, "still coming");
    const int held = ::open(QFile::encodeName(receiving).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Names of another form, and a link with the right one, are not the portal's.
    const QStringList others = {share_ + QStringLiteral("/.0.kestrune-upload"),
                                share_ + QLatin1Char('/') + uploadName(QUuid::WithoutBraces, false),
                                share_ + QLatin1Char('/') + uploadName(QUuid::WithBraces, true),
                                share_ + QStringLiteral("/photo.kestrune-upload")};
    for (const QString& other : others)
        kestrune::testing::writeFile(other, "keep");
    const QString link = share_ + QLatin1Char('/') + uploadName(QUuid::WithoutBraces, true);
    ASSERT_TRUE(QFile::link(share_ + QStringLiteral("/a.txt"), link));

    const auto portal = startedPortal();
    EXPECT_FALSE(QFile::exists(abandoned));
    EXPECT_TRUE(QFile::exists(receiving));
    for (const QString& other : others)
        EXPECT_TRUE(QFile::exists(other)) << other.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(kestrune::testing::fileContents(share_ + QStringLiteral("/a.txt")), "hello");
    ::close(held);
}

TEST_F(PortalTest, StopsAfterBeingIdleUnlessAConnectionStaysOpen) {
    options_.idleTimeout = 150ms;
    // The held connection's headers never end by a deadline a busy machine could reach.
    options_.headerTimeout = 24h;
    const auto portal = startedPortal();
    int automaticStops = 0;
    portal->setOnAutomaticStop([&] { ++automaticStops; });

    const int held = connectToPort(portOf(portal->address()));
    sendAll(held, "GET ");
    // Far longer than the idle time: the open connection keeps the portal alive.
    EXPECT_FALSE(waitUntil([&] { return portal->state() != State::ready(); }, 600));
    ::close(held);
    EXPECT_TRUE(waitUntil([&] { return portal->state() == State::stopped(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(automaticStops, 1);
}

TEST_F(PortalTest, DeadlinesCloseSilentPeers) {
    options_.headerTimeout = 100ms;
    options_.inactivityTimeout = 100ms;
    const auto portal = startedPortal();
    const quint16 port = portOf(portal->address());
    const int stalled = connectToPort(port);
    sendAll(stalled, upload(*portal, "stalled.bin", 1000) + "part");
    EXPECT_EQ(readUntilClosed(stalled), QByteArray());
    ::close(stalled);
    EXPECT_TRUE(waitUntil([&] { return !hasTemporaryUpload(); }));
    EXPECT_FALSE(QFile::exists(share_ + QStringLiteral("/stalled.bin")));
}

TEST_F(PortalTest, AListenerFailureIsShownAndNotTakenForIdleness) {
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::Any, 0));
    options_.port = blocker.serverPort();
    WiFiPortal portal(share_, options_);
    int automaticStops = 0;
    portal.setOnAutomaticStop([&] { ++automaticStops; });
    portal.start();
    ASSERT_TRUE(waitUntil([&] { return portal.state().kind == State::Kind::failed; }));
    // In our words, not Qt's English socket text.
    EXPECT_EQ(
        portal.state().message,
        QStringLiteral("Another program is using the portal’s network port. Quit it or try again later."));
    EXPECT_EQ(portal.address(), QString());
    EXPECT_EQ(automaticStops, 0);
}

} // namespace
} // namespace kestrune::wifi
