#pragma once

#include "mtp/mtp_transport.h"
#include "mtp/simulator/simulator_file_system.h"
#include "mtp/simulator/simulator_pacer.h"

#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrune {

// An in-process console: answers every container itself the way a Switch running DBI's MTP
// responder does, serving five storages from folders under one local root. The device session
// cannot tell it from the USB transport. Refused operations are answered with PTP response codes;
// only a write the exchange cannot make sense of fails the transport call.
//
// All state sits behind one lock; there is no thread of its own. Object bytes are paced to the
// simulated link speed with the lock released, and close() ends such a wait. Each object transfer
// is paced against a deadline from its start, so the simulator's own file work overlaps the
// waiting instead of adding to it. A cancelled object read or send stops at once, its wait cut
// short, as DBI stops on the class Cancel Request; of a cancelled send the file keeps the part that
// arrived (a package being installed is dropped), for the host to delete.
class LocalSwitchMTPTransport final : public MTPTransport {
public:
    using Environment = QMap<QString, QString>;

    // Seams for tests and benchmarks; the defaults ask the real volume and sleep in real time.
    struct Options {
        // Size and free space of the file system that holds a path; throws FileSystemError.
        std::function<simfs::VolumeSpace(const QString& path)> volumeSpace;
        std::shared_ptr<SimulatorPacer> pacer;
        // Answer GetObjectPropList and announce it in DeviceInfo; DBI does neither.
        bool answersObjectPropertyLists = false;
    };

    // The largest volume the dedicated-volume check accepts: 1 GiB plus 64 MiB of slack for
    // file-system overhead reporting.
    static constexpr quint64 maximumDedicatedVolumeBytes = 0x44000000;

    // Checks the root (an existing, writable folder), with requiresDedicatedVolume its volume size,
    // reads the rate from "KESTRUNE_SWITCH_SIMULATOR_MIB_S" and lays out the console's folders.
    // Throws MTPProtocolError::unsupported with the user's next step, or the file system's error.
    LocalSwitchMTPTransport(const QString& root, bool requiresDedicatedVolume, const Environment& environment,
                            Options options);
    LocalSwitchMTPTransport(const QString& root, bool requiresDedicatedVolume,
                            const Environment& environment);
    ~LocalSwitchMTPTransport() override;

    // 1 to 200 MiB per second, 30 when the variable is missing, empty or not a whole number.
    static int configuredTransferRateMiBPerSecond(const Environment& environment);
    // "/media/$USER/Kestrune-Switch-Test": where the run command mounts the dedicated volume.
    static QString defaultRoot(const Environment& environment);

    // The root with links resolved; every path the simulator touches stays inside it.
    QString root() const;
    quint64 transferRateBytesPerSecond() const;

    qint64 maximumPacketSize() const override { return 512; }
    void write(const QByteArray& data, MTPTimeout timeout) override;
    void writeZeroLengthPacket(MTPTimeout timeout) override;
    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override;
    void close() override;
    bool cancelTransaction(quint32 transactionID) override;

private:
    class State;
    // The paced transfer so far; restarts with each object transfer.
    struct PacedTransfer {
        quint64 transfer = 0;
        SimulatorPacer::Clock::time_point start;
        quint64 bytes = 0;
    };
    // With the lock held: when byteCount more object bytes may have crossed the link.
    std::optional<SimulatorPacer::Clock::time_point> pacingDeadline(qint64 byteCount);

    std::unique_ptr<State> state_;
    std::shared_ptr<SimulatorPacer> pacer_;
    mutable std::mutex lock_;
    std::optional<PacedTransfer> paced_;
};

} // namespace kestrune
