#include "mtp/remote_file_metadata.h"

namespace kestrune::RemoteFileMetadata {

bool matches(qint64 localSize, const std::optional<QDateTime>& localModifiedAt, quint64 remoteSize,
             const std::optional<QDateTime>& remoteModifiedAt) {
    if (localSize < 0 || quint64(localSize) != remoteSize)
        return false;
    // An invalid date would measure as 0 ms apart from anything: treat it as absent.
    if (!localModifiedAt || !remoteModifiedAt || !localModifiedAt->isValid() || !remoteModifiedAt->isValid())
        return false;
    return qAbs(localModifiedAt->msecsTo(*remoteModifiedAt)) <= 2000;
}

} // namespace kestrune::RemoteFileMetadata
