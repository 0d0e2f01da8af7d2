#include "settings/settings_build_values.h"

#include "updates/update_build_values.h"

namespace kestrune {

namespace {
std::optional<QString> present(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}
} // namespace

FeedbackBuildValues currentFeedbackBuildValues() {
    const QString commit = QStringLiteral(KESTRUNE_SETTINGS_BUILD_COMMIT);
    // CMake writes "unknown" outside a git checkout: that is the text for a missing commit anyway.
    return {present(UpdateBuildValues::version()), present(UpdateBuildValues::build()),
            commit == QStringLiteral("unknown") ? std::nullopt : present(commit)};
}

QString feedbackAddress() {
    return QStringLiteral(KESTRUNE_FEEDBACK_ADDRESS);
}

} // namespace kestrune
