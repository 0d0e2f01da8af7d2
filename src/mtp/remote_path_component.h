#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace kestrune {

// One folder of a device path: the handle seen when the path was walked and the folder's name, so
// a path whose handles went stale can be resolved again by its names.
struct RemotePathComponent {
    quint32 id = 0; // object handle
    QString name;

    friend bool operator==(const RemotePathComponent&, const RemotePathComponent&) = default;
};

// JSON form: {"id": <unsigned 32-bit number>, "name": <text>}. Decoding requires both members and
// throws nlohmann::json's out_of_range (missing key) or type_error (wrong type, or an id that is
// not an integer from 0 to 4294967295).
void to_json(nlohmann::json& json, const RemotePathComponent& component);
void from_json(const nlohmann::json& json, RemotePathComponent& component);

} // namespace kestrune
