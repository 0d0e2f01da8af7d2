#pragma once

#include "agent/agent_bridge_request.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <stop_token>

namespace kestrune {

// The identity of one local item as lstat reports it, links not followed.
struct AgentSourceFingerprint {
    quint64 device = 0;
    quint64 inode = 0;
    quint32 mode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;

    // No value when lstat fails.
    static std::optional<AgentSourceFingerprint> at(const QString& path);
    // A deleted, replaced (new inode or device), resized, touched or re-typed item does not match.
    bool matchesCurrentItem(const QString& path) const;

    friend bool operator==(const AgentSourceFingerprint&, const AgentSourceFingerprint&) = default;
};

// A checked agent transfer: a canonical local source (links resolved), a checked device
// destination, and fingerprints of the source and of everything below it, so that a source
// swapped or edited after the check is never sent.
struct AgentTransferRequest {
    using Kind = AgentTransferKind;

    QString id;
    QString source;
    Kind kind = Kind::file;
    QString destination;
    AgentSourceFingerprint sourceFingerprint;
    // Relative "/"-separated path below the source to its fingerprint; empty for a file.
    QMap<QString, AgentSourceFingerprint> treeFingerprints;

    quint64 byteCount() const;
    qint64 folderCount() const;
    // Compares every recorded fingerprint again, stopping at the first mismatch; a stop request
    // counts as a mismatch. Touches the file system: keep it off the main thread.
    bool sourceIsUnchanged(std::stop_token token = {}) const;

    friend bool operator==(const AgentTransferRequest&, const AgentTransferRequest&) = default;
};

// Turns untrusted request bytes into checked values; every refusal is an AgentIPCError. Stateless.
namespace AgentRequestValidator {

// Checks that a folder holds an "atmosphere/contents" package; throws a KestruneError whose
// description is shown to the agent.
using PackageCheck = std::function<void(const QString& folder)>;
// The atmosphere folder of a LayeredFS source, by the translation engine's check
// (TranslationPackageValidator::atmosphereDirectory): the folder itself when it is that folder,
// else its "atmosphere" child, in lexical form. A folder without one is refused as holding no
// atmosphere/contents package.
QString atmosphereFolder(const QString& folder);
// The same check when the folder it finds is not needed.
void checkAtmospherePackage(const QString& folder);

// One request line to a decoded, path-normalised request.
AgentBridgeRequest decodeCommand(const QByteArray& line);
// "transfer.plan", "transfer.commit" or "transfer.enqueue" to a checked transfer; walks the tree.
AgentTransferRequest decodeTransferCommand(const AgentBridgeRequest& request, std::stop_token token = {},
                                           const PackageCheck& packageCheck = checkAtmospherePackage);
// The older one-shot "transfer.enqueue" form.
AgentTransferRequest decode(const QByteArray& bytes, bool allowStorageRoot, std::stop_token token = {},
                            const PackageCheck& packageCheck = checkAtmospherePackage);
// An absolute device path without traversal, returned unchanged.
QString validateDestination(const QString& destination);
// Every folder and regular file below the root; links, FIFOs, sockets and devices are refused.
// Throws CancellationError when the token asks to stop.
QMap<QString, AgentSourceFingerprint> treeFingerprints(const QString& root, std::stop_token token = {});

} // namespace AgentRequestValidator

} // namespace kestrune
