#pragma once

#include "mtp/mtp_container.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "mtp/simulator/simulator_file_system.h"
#include "mtp/simulator/simulator_folder_index.h"

#include <QByteArray>
#include <QCollator>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

// Everything the transport keeps, and the handlers that work on it. Every member runs with the
// transport's lock held and none takes it: the transport's calls do the locking.
class LocalSwitchMTPTransport::State {
public:
    struct Storage {
        quint32 id = 0;
        QString root;
        QString description;
        QString volumeLabel;
        bool writable = false;
        // DBI's installer: a package is installed as it streams in, and a transfer that ends early
        // installs nothing. Elsewhere a file system keeps whatever part of a file arrived.
        bool installsPackages = false;
    };

    struct ObjectReference {
        quint32 storageID = 0;
        QString url; // the path the handle was first given for
        simfs::FileIdentity fileNumber;
    };

    // A registered object as it stands now: the item itself, checked, with the status read for the
    // check, so a handler reads the file system no more than it must.
    struct CurrentObject {
        ObjectReference reference;
        simfs::ItemStatus status;

        bool isFolder() const { return status.type == simfs::ItemType::directory; }
    };

    struct PendingUpload {
        quint32 storageID = 0;
        quint32 parentID = 0;
        quint32 handle = 0;
        QString url;
        quint64 size = 0;
        std::optional<QDateTime> createdAt;
        std::optional<QDateTime> modifiedAt;
        bool isFolder = false;
        // For a package to install: received here, in a folder no storage shows, and given `url`
        // only once complete, so an interrupted transfer never leaves a partial package. Empty: the
        // file is made at `url` at once and filled there.
        QString temporaryURL;
        // The empty file as we created it: cleaning up never removes an item that took its place.
        simfs::FileIdentity identity;
        // The package's received file, open and locked from SendObjectInfo on: the start of another
        // simulator on the same root leaves it alone.
        std::shared_ptr<fs::UniqueFd> file;
    };

    struct ReceivingFile {
        PendingUpload upload;
        quint32 transactionID = 0;
        quint64 receivedBytes = 0;
        fs::UniqueFd file;
        std::optional<quint16> failureCode;
    };

    // Thrown by a handler to answer the command with this response code.
    class ResponseFailure : public std::exception {
    public:
        explicit ResponseFailure(quint16 code)
            : code(code) {}
        const char* what() const noexcept override { return "MTP response failure"; }
        quint16 code;
    };

    State(const QString& root, bool requiresDedicatedVolume, const Environment& environment, Options options);

    // The exchange.
    qint64 transferBytes(const QByteArray& data) const;
    void receive(const QByteArray& data);
    qint64 readPacingCount(qint64 maximumLength) const;
    // Counts object transfers, in either direction, so pacing can tell a new one from the last.
    quint64 objectTransfer() const { return objectTransfers_; }
    QByteArray read(qint64 maximumLength);
    void writeZeroLengthPacket();
    void close();
    // Drops what is left of the transaction's object read, response included, so that the host's
    // next read fails with MTPProtocolError cancelled; false when nothing of it is left.
    bool cancelObjectRead(quint32 transactionID);
    // Ends the transaction's object send before its data is complete, without a response, so that
    // the host's next transfer fails with MTPProtocolError cancelled and nothing more of the data
    // is taken. The file keeps what arrived, as after any transfer that ends early; a package is
    // dropped, its install never begun. False when the send is over or not this transaction's.
    bool cancelObjectSend(quint32 transactionID);

    QString root;
    quint64 transferRateBytesPerSecond = 0;
    bool isClosed = false;

private:
    // Set-up and path safety.
    void createSimulatorLayout();
    void ensureDirectory(const QString& relativePath);
    bool isWithinRoot(const QString& url) const;
    bool isWithinRootResolved(const QString& resolved) const;
    static bool isSymbolicLink(const QString& url);
    static QByteArray response(quint16 operation, quint32 transactionID, quint16 code,
                               const QList<quint32>& parameters = {});
    simfs::VolumeSpace readVolumeSpace() const;
    // Whether the container written now may change the volume.
    bool writesToVolume(const QByteArray& data) const;
    // Before anything is changed on a dedicated volume: still the volume checked at connection,
    // else the connection's refusal (a volume unmounted under the root leaves the main disk there).
    void checkVolumeForWriting() const;
    // The dedicated volume was unmounted (or replaced) under the root since the connection.
    bool isVolumeGone() const;

    // Wire exchange.
    // Whether the host is yet to hear of a cancelled transaction; it hears it now.
    bool takeUnheardCancel();
    void receiveCommand(const MTPContainer& command);
    void dispatch(const MTPContainer& command);
    void receiveDataContainer(const QByteArray& data, const MTPContainer& command);
    void beginObjectTransfer(const QByteArray& data, const MTPContainer& command);
    void receiveObjectBytes(const QByteArray& data, qsizetype offset);
    void finishReceiving(quint16 code);
    QByteArray deviceInfoPayload() const;
    QByteArray objectSizePayload(const MTPContainer& command);
    void queueData(const MTPContainer& command, const QByteArray& payload);
    void queueResponse(const MTPContainer& command, quint16 code, const QList<quint32>& parameters = {});
    void removePreparedFile(const PendingUpload& upload) const;
    // The answer a console gives where the object's place went since SendObjectInfo: its folder
    // gone, InvalidParentObject; its file alone gone, InvalidObjectHandle; nothing while both stand.
    std::optional<quint16> placeGoneCode(const PendingUpload& upload) const;
    // Finishes a completely received file: its date, and a package its name; the response code.
    quint16 publishReceivedFile(ReceivingFile& receiving);
    // Where packages are received until complete, seen by no storage.
    QString incomingFolder() const;
    // Removes the received files of simulators that ended mid-transfer.
    void removeAbandonedIncomingFiles() const;

    // Storages, handles and object operations.
    const Storage* storage(quint32 id) const;
    QByteArray storageInfoPayload(const Storage& storage) const;
    QByteArray objectHandlesPayload(const QList<quint32>& parameters);
    CurrentObject object(quint32 handle) const;
    QByteArray objectInfoPayload(const CurrentObject& object);
    void beginObjectRead(const CurrentObject& object, const MTPContainer& command);
    void deleteObject(const CurrentObject& object);
    PendingUpload prepareUpload(const QByteArray& data, const QList<quint32>& parameters);
    void renameObject(quint32 handle, const QString& name);
    quint64 volumeFreeSpace() const;
    quint32 registerObject(quint32 storageID, const QString& url);
    quint32 registerObject(quint32 storageID, const QString& url, const simfs::FileIdentity& fileNumber);
    void collectHandles(const Storage& storage, const QString& parent, bool recursive, quint32 format,
                        QList<quint32>& handles, int depth);
    // Calls visit with every entry of the folder that a listing shows, in listing order, and its
    // handle in the storage. Throws ResponseFailure(Invalid_ParentObject) when the folder cannot
    // be read.
    void walkFolder(const Storage& storage, const QString& folder,
                    const std::function<void(const simfs::FolderIndex::Entry& entry, quint32 handle)>& visit);
    QByteArray objectPropertyListPayload(const QList<quint32>& parameters);
    static void checkName(const QString& name);
    void checkNameClash(const QString& folder, const QString& name, const std::optional<QString>& own);
    // What makes a handle: the storage, the path (clean: every registered path is built from a
    // clean root and plain names) and the item's file number.
    struct IdentityKey {
        quint32 storageID = 0;
        QString url;
        simfs::FileIdentity fileNumber;

        friend bool operator==(const IdentityKey&, const IdentityKey&) = default;
        friend size_t qHash(const IdentityKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.storageID, key.url, key.fileNumber.device, key.fileNumber.inode);
        }
    };

    Options options_;
    bool requiresDedicatedVolume_ = false;
    quint64 rootDevice_ = 0;
    bool sessionIsOpen_ = false;
    QList<Storage> storages_;
    quint32 nextObjectHandle_ = 1;
    QHash<quint32, ObjectReference> objectsByHandle_;
    QHash<IdentityKey, quint32> handlesByIdentity_;
    std::optional<MTPContainer> pendingCommand_;
    std::optional<PendingUpload> pendingUpload_;
    std::optional<ReceivingFile> receivingFile_;
    // Bytes before outgoingOffset_ were already read; dropped once everything is.
    QByteArray outgoingData_;
    qsizetype outgoingOffset_ = 0;
    fs::UniqueFd outgoingFile_;
    QString outgoingFilePath_;
    quint64 outgoingFileRemaining_ = 0;
    std::optional<QByteArray> outgoingResponse_;
    // The transaction of the object read under way.
    std::optional<quint32> outgoingTransaction_;
    // A transaction was cancelled and the host has yet to hear it: its next transfer fails.
    bool cancelUnheard_ = false;
    // Object bytes are read into this one buffer; a piece the host still holds is left to it.
    QByteArray readBuffer_;
    quint64 objectTransfers_ = 0;
    QCollator collator_;
    // The listings of the folders asked about, kept current with the volume.
    std::unique_ptr<simfs::FolderIndex> folders_;
};

} // namespace kestrune
