#pragma once

#include <QDateTime>
#include <optional>

// Whether a local file is the same file as a device object, judged without reading contents.
namespace kestrune::RemoteFileMetadata {

// Equal sizes (a negative local size never matches) and both modification dates present and at
// most 2.0 seconds apart. An invalid date counts as absent.
bool matches(qint64 localSize, const std::optional<QDateTime>& localModifiedAt, quint64 remoteSize,
             const std::optional<QDateTime>& remoteModifiedAt);

} // namespace kestrune::RemoteFileMetadata
