#include "mtp/remote_path_component.h"

#include <limits>

namespace kestrune {

void to_json(nlohmann::json& json, const RemotePathComponent& component) {
    json = nlohmann::json{{"id", component.id}, {"name", component.name.toStdString()}};
}

void from_json(const nlohmann::json& json, RemotePathComponent& component) {
    const auto& id = json.at("id");
    // get<quint32>() would wrap a negative or too large number silently: refuse it instead.
    bool valid = false;
    if (id.is_number_unsigned())
        valid = id.get<std::uint64_t>() <= std::numeric_limits<quint32>::max();
    else if (id.is_number_integer())
        valid = id.get<std::int64_t>() >= 0 && id.get<std::int64_t>() <= std::numeric_limits<quint32>::max();
    if (!valid)
        throw nlohmann::json::type_error::create(302, "id must be an unsigned 32-bit integer", &id);
    const auto& name = json.at("name");
    if (!name.is_string())
        throw nlohmann::json::type_error::create(302, "name must be a string", &name);
    component.id = quint32(id.get<std::uint64_t>());
    component.name = QString::fromStdString(name.get<std::string>());
}

} // namespace kestrune
