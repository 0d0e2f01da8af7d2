/*
 * Records each alert or prompt, then answers it from the prepared answers, else through the
 * presenter, else with nothing.
 */
#include "dialogs/user_dialogs.h"

namespace kestrune {

UserDialogs::UserDialogs(Presenter presenter)
    : presenter_(std::move(presenter)) {}

std::optional<qsizetype> UserDialogs::ask(const Alert& alert) {
    askedAlerts_.append(alert);
    // Alerts and prompts use up the same queue, an alert reading `button` and a prompt `text`, so
    // answers must be queued in the order the questions come.
    if (!answers_.isEmpty())
        return answers_.takeFirst().button;
    if (!presenter_.alert)
        return std::nullopt;
    return presenter_.alert(alert);
}

std::optional<QString> UserDialogs::ask(const Prompt& prompt) {
    askedPrompts_.append(prompt);
    if (!answers_.isEmpty())
        return answers_.takeFirst().text;
    if (!presenter_.prompt)
        return std::nullopt;
    return presenter_.prompt(prompt);
}

void UserDialogs::setNextAnswer(Answer answer) {
    answers_.append(std::move(answer));
}

} // namespace kestrune
