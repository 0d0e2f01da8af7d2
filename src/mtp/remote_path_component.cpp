/*
 * Converts one path folder to and from JSON. A single strict reader serves nlohmann's get<>() and
 * direct callers, who can also say where in a document the component sits.
 */
#include "mtp/remote_path_component.h"

namespace kestrune {

void to_json(Json& value, const RemotePathComponent& component) {
    value = Json{{"id", component.id}, {"name", component.name.toStdString()}};
}

void from_json(const Json& value, RemotePathComponent& component) {
    component = json::readRemotePathComponent(value, {});
}

RemotePathComponent json::readRemotePathComponent(const Json& value, const QString& codingPath) {
    const ObjectReader reader(value, codingPath);
    return RemotePathComponent{reader.uint32("id"), reader.string("name")};
}

} // namespace kestrune
