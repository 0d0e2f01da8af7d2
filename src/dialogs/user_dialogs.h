#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kestrune {

// The one road by which the engine and its drivers ask the user something. The questions are
// plain values; whoever builds the application gives the presenter that shows them (message boxes
// in the interface kit), and tests answer them in advance, so no test ever shows a modal dialog.
//
// Main thread only. Without a presenter and without a prepared answer every question is refused:
// a question nobody could see must never count as consent.
class UserDialogs {
public:
    // information: news that asks nothing risky (a check's outcome, an offer); warning: something
    // went wrong or needs care; critical: a step that cannot be undone.
    enum class Style { information, warning, critical };

    // A modal alert; the first button is the default one.
    struct Alert {
        Style style = Style::warning;
        QString message;
        QString informativeText;
        QStringList buttons;
        // Raise the application above other applications before asking.
        bool bringsToFront = false;

        friend bool operator==(const Alert&, const Alert&) = default;
    };
    // A modal question for one line of text, with "Done" and "Cancel".
    struct Prompt {
        QString title;
        QString message;
        QString initialValue;
        // How much of the initial value, from its start, is selected when the prompt opens (a
        // file's name without its extension); all of it when none.
        std::optional<qsizetype> selectedLength = std::nullopt;

        friend bool operator==(const Prompt&, const Prompt&) = default;
    };

    // Shows the question and waits for the answer: the index of the chosen button, or the text
    // typed; nothing when the dialog was closed any other way.
    struct Presenter {
        std::function<std::optional<qsizetype>(const Alert&)> alert;
        std::function<std::optional<QString>(const Prompt&)> prompt;
    };

    // What the next question gets without being shown. For an alert, the button index; for a
    // prompt, the text (nothing: cancelled).
    struct Answer {
        std::optional<qsizetype> button;
        std::optional<QString> text;

        static Answer choosing(qsizetype button) { return {button, std::nullopt}; }
        static Answer typing(QString text) { return {std::nullopt, std::move(text)}; }
        static Answer closing() { return {}; }
    };

    explicit UserDialogs(Presenter presenter = {});

    std::optional<qsizetype> ask(const Alert& alert);
    std::optional<QString> ask(const Prompt& prompt);

    // --- The test hook ---
    // Answers are used first in, first out, one per question, whatever kind it is.
    void setNextAnswer(Answer answer);
    bool hasPendingAnswers() const { return !answers_.isEmpty(); }
    // Every alert and prompt asked so far, in order.
    const QList<Alert>& askedAlerts() const { return askedAlerts_; }
    const QList<Prompt>& askedPrompts() const { return askedPrompts_; }

private:
    Presenter presenter_;
    QList<Answer> answers_;
    QList<Alert> askedAlerts_;
    QList<Prompt> askedPrompts_;
};

} // namespace kestrune
