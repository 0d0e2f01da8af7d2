#pragma once

#include "base/local_file.h"
#include "mtp/usb/usb_backend.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrune {

// What closed, failed or pulled USB connections left their devices inside, and may still be
// running there. One record serves the whole process, so whichever later open reaches the device
// (each connector builds its own transport environment) finds it. Nothing is sent for it up front:
// a device plugged back or restarted may know nothing of it. The open decides from what the device
// does: input that answers no command, or a first question it takes as data, gets the Cancel
// Request naming the transaction; a device that answers as a new one gets nothing. Only where the
// host was sending data does something go before any byte, as the device would take any byte as
// part of that data: a zero-length packet, which ends it on a device that keeps to USB's short
// packets, and where nothing answers that, Device Reset (never the Cancel Request, which some
// consoles waiting for a command take for a lost link). A device that
// had to be reset gets only seconds for the first command of its next session. Thread-safe, and
// bounded: at most `capacity` devices in each list, the one remembered longest ago dropped first.
//
// Kept in a folder (the user's state folder), the record also outlives the process: one private
// file a device (0600 in a 0700 folder of this user), so that the window of the next start finds what
// the device was left inside when the application quit or was killed with a transfer under way.
// Besides what was left, a transport notes there the data phase it is inside while it runs
// (keepLive): every one the host sends, before its first byte goes, and a long one the device sends,
// since a killed process leaves nothing at the end. Only a process's end needs the files: the page
// cache keeps what a killed process wrote, so they are never synced. A machine that crashes takes
// the bus down with it, and the device's transaction too.
//
// Every upload notes two data phases and drops both, so a device's file is made once and then held
// open and written in place: two slots of a fixed size, each a record with its own sequence number
// and checksum, written in turn with one pwrite, the newer valid one read. A process killed inside a
// write leaves the torn slot beside the record before it, which is read instead; "nothing left" is a
// record of its own rather than a removal. The file goes when its transaction is settled, and when
// the transport lets the device go (release) or the record ends with nothing left in it. A note of
// the version before (one JSON object a file) is read as well.
//
// A file is read once a process, when its device is first asked about. The folder is used only as
// the application's own: a folder (never a link to one) of this user, put back to 0700, on a file
// system that can be written, as a note that could not be removed would be acted on at every start;
// a file held open is written only while its name still leads to it. Files that are no note of a
// device, or name what cannot be a transaction, are ignored and removed; notes older than
// noteLifetime, those beyond `capacity`, and temporaries a killed write left are removed as a device
// is first asked about. No failure to read or write a file is ever more than a log line.
class USBAbandonedTransactions {
public:
    static constexpr qsizetype capacity = 16;
    // A larger file is no note of ours: it is never read.
    static constexpr qint64 largestNoteFile = 4096;
    // A note this old names a transaction the device ended long ago (it slept or was restarted).
    static constexpr std::chrono::hours noteLifetime{72};
    // A write of a note takes microseconds: a temporary older than this was left by a killed one.
    static constexpr std::chrono::seconds abandonedWriteAge{60};

    struct Note {
        quint32 transactionID = 0;
        // The host was inside the transaction's outgoing data phase, so the device may still take
        // whatever comes next as its data.
        bool sending = false;
        // And may take the next short packet as the object's end: any question written now would
        // end the object with its bytes. Kept in the file for the versions that decide by it;
        // written as `sending`, since a short packet ends a data phase wherever it stands.
        bool mayAwaitTail = false;
        friend bool operator==(const Note&, const Note&) = default;
    };

    // Memory only.
    USBAbandonedTransactions() = default;
    // Kept in memory and in the folder, which is made when the first note is written.
    explicit USBAbandonedTransactions(QString folder);
    // A file that holds nothing left goes; one that holds a note stays for the next start.
    ~USBAbandonedTransactions();
    USBAbandonedTransactions(const USBAbandonedTransactions&) = delete;
    USBAbandonedTransactions& operator=(const USBAbandonedTransactions&) = delete;

    const QString& folder() const { return folder_; }

    // The record of the process that keeps no files.
    static USBAbandonedTransactions& process();
    // The process's record kept in the folder: one for each folder, so that every connector of the
    // process finds what another left. An empty folder: the record that keeps no files.
    static std::shared_ptr<USBAbandonedTransactions> keptIn(const QString& folder);

    // The device's lasting identity: with a serial number, that number with the device's vendor,
    // product and interface, wherever the device is plugged in; without one, its place on the bus
    // and its interface. A port reset that brings it back at a new address keeps it either way.
    static QString identity(const USBDeviceInfo& device, quint8 interfaceNumber, const QString& serial);
    // The file of the device's note in the folder.
    static QString notePath(const QString& folder, const QString& device);

    // Replaces what was remembered for the device. memoryOnly: the file is left as it stands until
    // keepInFile(), for a note that is settled again moments later as a rule (a cancel about to
    // go out must not wait for the disk). Transactions 0 and 0xFFFFFFFF, which no command of a
    // session uses, are never remembered.
    void remember(const QString& device, Note note, bool memoryOnly = false);
    // Writes what is remembered for the device to its file.
    void keepInFile(const QString& device);
    void remember(const QString& device, quint32 transactionID, bool sending = false) {
        remember(device, Note{transactionID, sending, sending});
    }
    // What the device was left inside, read from its file the first time the process asks.
    std::optional<Note> note(const QString& device);
    std::optional<quint32> pending(const QString& device);
    // Whether the pending transaction was left inside its outgoing data phase.
    bool pendingWhileSending(const QString& device);
    // The transaction was cancelled, or the device answered as one outside it: its entry goes, unless
    // a newer transaction has taken its place meanwhile.
    void settle(const QString& device, quint32 transactionID);

    // A transport is inside the transaction's data phase now: only the file notes it, for a process
    // that ends before the transport can say what it left. dropLive: the data phase is over; the
    // file goes back to what the record remembers of the device (nothing, mostly).
    void keepLive(const QString& device, Note note);
    void dropLive(const QString& device, quint32 transactionID);
    // The transport lets the device go: its file is no longer held open, and goes when it holds
    // nothing left.
    void release(const QString& device);
    // The writes of devices' files so far (a file made, a record written into it): what the notes
    // cost, for tests and benchmarks.
    quint64 fileWrites() const;

    // A recovery had to reset the device: it may still be busy with what it did before, for all
    // the host can tell. Taken (and forgotten) by the next open.
    void rememberReset(const QString& device);
    bool takeReset(const QString& device);

private:
    struct Entry {
        QString device;
        Note note;
    };
    // A device's file as this record made it, held open to be written in place.
    struct HeldFile {
        fs::UniqueFd fd;
        QByteArray path;
        // The device as its records spell it, made once.
        QByteArray deviceJson;
        dev_t fileSystem = 0;
        ino_t inode = 0;
        // The newest record's sequence number and slot.
        quint64 sequence = 0;
        int newest = 0;
    };
    qsizetype findLocked(const QString& device) const;
    void loadLocked(const QString& device);
    // live: a data phase noted or over, a pair an upload, and logged by none.
    void writeLocked(const QString& device, const Note& note, bool live = false);
    // Writes the next record into the held file; false when its name no longer leads to it or the
    // write failed.
    bool writeInPlaceLocked(HeldFile& file, const std::optional<Note>& note);
    // The device's file says that nothing is left.
    void clearLocked(const QString& device);
    void removeFileLocked(const QString& device);
    // The notes' folder, held open while a file in it is read or written; not open when it is
    // missing (and `create` is false) or not the application's own.
    int openFolderLocked(bool create, fs::UniqueFd& held);
    // Removes aged and surplus notes and the temporaries of killed writes.
    void sweepLocked(int folder);

    const QString folder_;
    mutable std::mutex mutex_;
    // Oldest first.
    QList<Entry> entries_;
    QList<QString> resets_;
    // Devices whose file this process has read, and what each file holds as far as this record
    // wrote or read it: a note the file holds already is not written again.
    QSet<QString> looked_;
    QHash<QString, Note> onDisk_;
    std::map<QString, HeldFile> held_;
    quint64 fileWrites_ = 0;
    // A refused folder is logged once.
    bool refusalLogged_ = false;
};

} // namespace kestrune
