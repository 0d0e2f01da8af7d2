// Loopback speed of the Wi-Fi portal beside a plain local copy of the same file: one download,
// one upload, and eight downloads at once. "peak_rss_MiB" shows that a large transfer is streamed
// in pieces rather than held in memory.
#include "bench_main.h"
#include "wifi/wifi_portal.h"
#include "wifi/wifi_test_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrune::bench {
namespace {

using wifi::WiFiPortal;
namespace client = wifi::testing;

constexpr qint64 mebibyte = 1024 * 1024;

// The kernel keeps ru_maxrss as a high-water mark for the whole process, so it never falls between
// benchmarks: a run that follows a heavier one reports at least that one's peak. The clients' own
// buffers count too, since they live in the same process.
double peakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A shared folder holding one file of the benchmark's size, and a ready portal on it.
class PortalBench {
public:
    explicit PortalBench(qint64 bytes)
        : bytes_(bytes) {
        // The temporary directory exists by now because dir_ is declared first, but its "share"
        // subfolder must be made before a file can be opened in it.
        QDir().mkpath(share());
        QFile file(share() + QStringLiteral("/payload.bin"));
        file.open(QIODevice::WriteOnly);
        const QByteArray piece(mebibyte, 'k');
        // The last piece is cut to what remains: 2.5 MiB would be written as 1, 1 and 0.5 MiB.
        for (qint64 written = 0; written < bytes; written += piece.size())
            file.write(piece.constData(), std::min<qint64>(piece.size(), bytes - written));
        // Closing flushes QFile's buffer, so the portal starts on a file of full length.
        file.close();
        WiFiPortal::Options options;
        options.hostAddress = [] { return QStringLiteral("127.0.0.1"); };
        portal_ = std::make_unique<WiFiPortal>(share(), options);
        portal_->start();
        // The port is taken from the portal's address only after this wait for the ready state.
        client::waitUntil([&] { return portal_->state() == WiFiPortal::State::ready(); });
        port_ = client::portOf(portal_->address());
    }
    // Stops the portal while its folder still exists; dir_, declared before portal_, is destroyed
    // after it.
    ~PortalBench() { portal_->stop(); }

    QString share() const { return dir_.filePath(QStringLiteral("share")); }
    QByteArray prefix() const { return '/' + portal_->token().toLatin1() + '/'; }
    quint16 port() const { return port_; }
    qint64 bytes() const { return bytes_; }

    // Reads the whole reply and throws it away; the bytes received.
    qint64 download() const {
        const int fd = client::connectToPort(port_);
        client::sendAll(fd, "GET " + prefix() + "file/payload.bin HTTP/1.1\r\n\r\n");
        std::vector<char> buffer(mebibyte);
        qint64 received = 0;
        // The loop ends when the peer closes the connection or recv fails. The count covers
        // everything received, response headers included, so it is not compared with bytes().
        // Socket and buffer are local to the call, which lets several threads download at once.
        for (ssize_t count; (count = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
            received += count;
        ::close(fd);
        return received;
    }

private:
    QTemporaryDir dir_;
    qint64 bytes_;
    std::unique_ptr<WiFiPortal> portal_;
    quint16 port_ = 0;
};

void plainCopy(benchmark::State& state) {
    // Used here for its payload file; the copy itself never goes through the portal.
    PortalBench bench(state.range(0) * mebibyte);
    const QByteArray source = QFile::encodeName(bench.share() + QStringLiteral("/payload.bin"));
    const QByteArray target = QFile::encodeName(bench.share() + QStringLiteral("/.copy"));
    std::vector<char> buffer(mebibyte);
    for (auto _ : state) {
        const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
        // Each round truncates and rewrites the same target, and its fsync falls inside the timed
        // loop.
        const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (ssize_t count; (count = ::read(in, buffer.data(), buffer.size())) > 0;)
            benchmark::DoNotOptimize(::write(out, buffer.data(), static_cast<size_t>(count)));
        ::fsync(out);
        ::close(in);
        ::close(out);
    }
    state.SetBytesProcessed(state.iterations() * bench.bytes());
}

void download(benchmark::State& state) {
    PortalBench bench(state.range(0) * mebibyte);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.download());
    state.SetBytesProcessed(state.iterations() * bench.bytes());
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

void upload(benchmark::State& state) {
    PortalBench bench(state.range(0) * mebibyte);
    const QByteArray piece(mebibyte, 'u');
    int round = 0;
    for (auto _ : state) {
        // A new name each round keeps an upload from meeting an earlier one's file.
        const QByteArray name = "up-" + QByteArray::number(++round) + ".bin";
        const int fd = client::connectToPort(bench.port());
        client::sendAll(fd, "PUT " + bench.prefix() + "upload HTTP/1.1\r\nx-filename: " + name +
                                "\r\ncontent-length: " + QByteArray::number(bench.bytes()) + "\r\n\r\n");
        for (qint64 sent = 0; sent < bench.bytes(); sent += piece.size())
            client::sendAll(fd, piece.left(std::min<qint64>(piece.size(), bench.bytes() - sent)));
        // Waiting for the reply keeps the clock running past the last send, when data may still
        // sit in socket buffers.
        benchmark::DoNotOptimize(client::readUntilClosed(fd, 60000));
        ::close(fd);
        // Deleting is left out of the time, yet needed: rounds of 1 GiB would otherwise pile up on
        // disk.
        state.PauseTiming();
        QFile::remove(bench.share() + '/' + QString::fromLatin1(name));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bench.bytes());
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

void eightParallelDownloads(benchmark::State& state) {
    PortalBench bench(state.range(0) * mebibyte);
    for (auto _ : state) {
        std::vector<std::thread> readers;
        // The threads borrow bench by reference, which holds because all are joined before the
        // round ends.
        for (int i = 0; i < 8; ++i)
            readers.emplace_back([&] { benchmark::DoNotOptimize(bench.download()); });
        for (std::thread& reader : readers)
            reader.join();
    }
    // Each round moves eight payloads: with Arg(128) that is 8 * 128 = 1024 MiB.
    state.SetBytesProcessed(state.iterations() * 8 * bench.bytes());
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

// Sizes in MiB; 1024 is the 1 GiB case (run it with --benchmark_filter=/1024).
BENCHMARK(plainCopy)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time is used because the main thread's CPU time leaves out the time it spends blocked
// on sockets or joins.
BENCHMARK(download)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(upload)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(eightParallelDownloads)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kestrune::bench

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
