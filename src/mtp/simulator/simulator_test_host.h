#pragma once

#include "mtp/mtp_container.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/simulator/local_switch_mtp_transport.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace kestrune::testing {

// What the host got back for one transaction.
struct HostReply {
    std::optional<MTPContainer> data;
    MTPContainer response;

    quint16 code() const { return response.code; }
    QList<quint32> parameters() const { return response.parameters(); }
    // The data phase read as a UInt32 array (GetObjectHandles, GetStorageIDs).
    QList<quint32> array() const;
};

// Drives the simulator the way the device session does: whole containers written, replies read in
// chunks and reassembled.
class SimulatorHost {
public:
    explicit SimulatorHost(MTPTransport& transport)
        : transport_(transport) {}

    HostReply transact(quint16 operation, const QList<quint32>& parameters = {},
                       const std::optional<QByteArray>& dataPhase = std::nullopt);
    // Writes one command and returns its transaction identifier; nothing is read.
    quint32 command(quint16 operation, const QList<quint32>& parameters = {});
    HostReply readReply(qint64 chunk = 1 << 20);

    QList<quint32> handles(quint32 storage, quint32 parent = mtp::rootParent, quint32 format = 0);
    MTPObject objectInfo(quint32 handle);
    // The handle of the entry with that name directly in the parent (0xFFFFFFFF: storage root).
    quint32 handleNamed(quint32 storage, const QString& name, quint32 parent = mtp::rootParent);

    struct Upload {
        quint32 storage = 3;
        quint32 parent = mtp::rootParent;
        QString name;
        QByteArray bytes;
        bool isFolder = false;
        std::optional<QDateTime> modifiedAt;
        qint64 piece = 1 << 20; // object bytes per write after the header

        static Upload file(const QString& name, const QByteArray& bytes = {});
        static Upload folder(const QString& name);
        Upload& inStorage(quint32 id);
        Upload& under(quint32 handle);
        Upload& dated(const QDateTime& date);
        Upload& inPieces(qint64 bytesPerWrite);
    };
    // SendObjectInfo; the reply to it.
    HostReply sendObjectInfo(const Upload& upload);
    // SendObjectInfo and, when accepted and not a folder, SendObject; the last reply.
    HostReply upload(const Upload& upload);

    quint32 lastTransaction() const { return transaction_; }

private:
    MTPTransport& transport_;
    quint32 transaction_ = 0;
};

// A simulator on a fresh temporary root: unpaced, not on a dedicated volume, reporting a 1 GiB
// volume with 1 GiB free and refusing property lists unless a test changes `volume`,
// `answersObjectPropertyLists` or `dedicatedVolume` before open(). `volume` is read at every ask.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void open(const LocalSwitchMTPTransport::Environment& environment = {});

    QString path(const QString& relative) const;
    void writeFile(const QString& relative, const QByteArray& bytes) const;
    void makeFolder(const QString& relative) const;
    QByteArray readFile(const QString& relative) const;
    bool exists(const QString& relative) const;

    QTemporaryDir dir;
    QString rootPath;
    simfs::VolumeSpace volume{0x40000000, 0x40000000};
    std::shared_ptr<UnpacedSimulatorPacer> pacer = std::make_shared<UnpacedSimulatorPacer>();
    bool answersObjectPropertyLists = false;
    bool dedicatedVolume = false;
    std::unique_ptr<LocalSwitchMTPTransport> transport;
    std::unique_ptr<SimulatorHost> host;
};

} // namespace kestrune::testing
