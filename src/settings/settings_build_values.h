#pragma once

#include "settings/feedback_draft.h"

#include <QString>

namespace kestrune {

// What this build says about itself on the About page and in the feedback mail: the version and
// build number of the update subsystem and the commit it was built from, each absent when the build
// names none.
FeedbackBuildValues currentFeedbackBuildValues();

// The one address feedback mails go to, chosen when the application is built.
QString feedbackAddress();

} // namespace kestrune
