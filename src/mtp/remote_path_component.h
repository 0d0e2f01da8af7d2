#pragma once

#include "base/json_coding.h"

#include <QString>

namespace kestrune {

// One folder of a device path: the handle seen when the path was walked and the folder's name, so
// a path whose handles went stale can be resolved again by its names.
struct RemotePathComponent {
    quint32 id = 0; // object handle
    QString name;

    friend bool operator==(const RemotePathComponent&, const RemotePathComponent&) = default;
};

// JSON form: {"id": <unsigned 32-bit number>, "name": <text>}. Decoding requires both members and
// throws JSONDecodingError (missing key, null, wrong type, or an id that is not an integer from 0
// to 4294967295) with the component's coding path.
void to_json(Json& value, const RemotePathComponent& component);
void from_json(const Json& value, RemotePathComponent& component);

namespace json {
RemotePathComponent readRemotePathComponent(const Json& value, const QString& codingPath);
} // namespace json

} // namespace kestrune
