#pragma once

#include "testing/counting_mtp_transport.h"
#include "testing/local_test_files.h"
#include "testing/stalling_link.h"
#include "transfer_commands/testing/transfer_commands_fixture.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune::testing {

// The console behind a 2 MiB/s link on a clock the test moves, read in chunks of 8 MiB: a chunk
// waits four seconds of that clock for its bytes, and the simulator hands them over only whole.
// Every byte that crosses is counted.
class PacedTransferCommandsTest : public TransferCommandsTest {
protected:
    PacedTransferCommandsTest() {
        consoleOptions.pacer = link;
        consoleOptions.linkMiBPerSecond = 2;
        consoleOptions.chunkSize = 8 << 20;
    }
    void SetUp() override {
        TransferCommandsTest::SetUp();
        console->wrapTransport = [this](std::shared_ptr<MTPTransport> transport) {
            counter = std::make_shared<CountingMTPTransport>(std::move(transport), passesCancels);
            return counter;
        };
        writeFile(console->consolePath(QStringLiteral("Films/film.bin")), pattern(12 << 20));
        writeFile(console->consolePath(QStringLiteral("notes.txt")), pattern(10));
        connect();
        session = console->session();
        connectionToken = console->lease().token.rawValue;
    }
    // A second of the link into the first chunk of the film, its read waiting for the rest.
    void waitInTheMiddleOfAChunk() {
        ASSERT_TRUE(pumpUntil([&] { return link->waiting(); }));
        link->advance(std::chrono::seconds(1));
        ASSERT_TRUE(link->waiting());
    }
    // The cancel the user chose ended the run on the same session, ready for the next command.
    void expectTheSameSessionWithoutAnAlert() {
        EXPECT_EQ(console->session(), session) << "no reconnection";
        EXPECT_EQ(console->lease().token.rawValue, connectionToken);
        EXPECT_TRUE(session->isOpen());
        EXPECT_FALSE(console->model->errorMessage()) << "no alert";
        // The cancel watchdog's time passes without effect: the run ended well inside it.
        clock.advance(std::chrono::seconds(4));
        EXPECT_TRUE(console->model->reliabilityWarnings().isEmpty());
        EXPECT_EQ(console->lease().token.rawValue, connectionToken);
        // The next listing is answered at once, the clock of the link standing still.
        EXPECT_EQ(console->object(QStringLiteral("notes.txt")).size, 10u);
    }

    std::shared_ptr<ClockedLink> link = std::make_shared<ClockedLink>();
    std::shared_ptr<CountingMTPTransport> counter;
    // False: the transport cannot cancel a transaction at the device.
    bool passesCancels = true;
    std::shared_ptr<MTPDeviceSession> session;
    quint64 connectionToken = 0;
};

} // namespace kestrune::testing
