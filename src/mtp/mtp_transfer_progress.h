#pragma once

#include <QString>

namespace kestrune {

// One progress report of a streamed transfer.
struct MTPTransferProgress {
    enum class Direction {
        upload,   // to the device
        download, // from the device
    };
    enum class Phase {
        transferring,
        awaitingDeviceResponse, // every byte is sent; the device's response is awaited
    };

    QString name;
    quint64 completed = 0;
    quint64 total = 0;
    Direction direction = Direction::upload;
    Phase phase = Phase::transferring;

    friend bool operator==(const MTPTransferProgress&, const MTPTransferProgress&) = default;
};

} // namespace kestrune
