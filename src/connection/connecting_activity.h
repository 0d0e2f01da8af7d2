#pragma once

#include "mtp/usb/usb_mtp_transport.h"

#include <QObject>
#include <mutex>
#include <optional>

namespace kestrune {

// What a connection attempt waits on, told by its device worker while it lasts: the console still
// sending a transfer an earlier run left unfinished, which the open reads away before the session
// can start. The connection screen shows it, with the way to stop the attempt.
class ConnectingActivity : public QObject {
    Q_OBJECT

public:
    using ReadingAway = USBMTPTransport::ReadingAway;

    // Any thread. None, or a reading that is over: the attempt waits on nothing of the kind.
    void report(std::optional<ReadingAway> reading);
    // Any thread.
    std::optional<ReadingAway> readingAway() const;

signals:
    // Emitted on the reporting thread: a receiver of another thread gets it queued.
    void changed();

private:
    mutable std::mutex mutex_;
    std::optional<ReadingAway> reading_;
};

} // namespace kestrune
