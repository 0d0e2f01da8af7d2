#pragma once

#include "settings/feedback_draft.h"
#include "updates/update_checker.h"

#include <QString>

namespace kestrune {

// "Version 1.4.2 (57) · 3f9c2ab": the short commit, or "unknown" when the build names none.
QString aboutVersionText(const FeedbackBuildValues& values);

// How the update card draws a state.
struct UpdateCard {
    enum class Tone { secondary, warning, success, accent };

    QString symbol;
    Tone tone = Tone::secondary;
    QString title;
    QString detail;
    // The install button exists only for an available release; its label follows the manifest.
    std::optional<QString> installLabel;
    bool checkEnabled = true;

    friend bool operator==(const UpdateCard&, const UpdateCard&) = default;
};

// Before any check the card says when one happens: at the start where this launch checks on its
// own, else when the user asks.
UpdateCard updateCardFor(const UpdateCheckState& state, bool checksWhenOpened = true);

} // namespace kestrune
