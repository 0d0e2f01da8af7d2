/*
 * Checks how often the delay transport waits, by running simulator exchanges through it and
 * comparing its wait counter before and after each one. The configured delay is zero, so the
 * counts are tested without slowing the run.
 */
#include "mtp/simulator/simulator_test_host.h"
#include "testing/latency_mtp_transport.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::testing;
using Upload = kestrune::testing::SimulatorHost::Upload;

// The benchmarks' delay transport over the simulator: one wait per command and one per data phase,
// whichever way the data goes and however many writes carry it.
TEST_F(SimulatorTest, LatencyTransportWaitsOncePerCommandAndDataPhase) {
    open();
    // The empty deleter lends the fixture's transport without passing on ownership.
    auto latency = std::make_shared<LatencyMTPTransport>(
        std::shared_ptr<MTPTransport>(transport.get(), [](MTPTransport*) {}), std::chrono::microseconds(0));
    SimulatorHost host(*latency);
    struct Step {
        const char* name;
        std::function<void()> run;
        quint64 waits;
    };
    const std::vector<Step> steps = {
        {"command only", [&] { EXPECT_EQ(host.transact(0x1002, {1}).code(), 0x2001); }, 1},
        {"data to the host", [&] { host.handles(3); }, 2},
        {"a refused command", [&] { EXPECT_EQ(host.transact(0x1008, {0x7777}).code(), 0x2009); }, 1},
        {"data from the host",
         [&] { EXPECT_EQ(host.sendObjectInfo(Upload::file("a.bin", "a")).code(), 0x2001); }, 2},
        {"upload in pieces",
         [&] {
             // An upload is two operations, object info and then object data, each with a command
             // and a data phase: 2 + 2 = 4 waits, although 5000 bytes in pieces of 512 need ten or
             // more writes.
             EXPECT_EQ(host.upload(Upload::file("b.bin", QByteArray(5000, 'b')).inPieces(512)).code(),
                       0x2001);
         },
         4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const quint64 before = latency->delays();
        step.run();
        EXPECT_EQ(latency->delays() - before, step.waits);
    }
}
