/*
 * Forwards to the request validator, so both callers share one package rule.
 */
#include "agent/agent_package_folder.h"

#include "agent/agent_request_validator.h"

namespace kestrune {

QString agentAtmosphereFolder(const QString& source) {
    return AgentRequestValidator::atmosphereFolder(source);
}

} // namespace kestrune
