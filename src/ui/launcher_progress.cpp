/*
 * Turns progress updates into rate-limited D-Bus signals and builds the window title's tail.
 * update() parks a fraction in pending_ and calls flushDue(), which either sends it or starts the
 * single-shot timer that calls flushDue() again. send() is where shown_ and lastSent_ change, so
 * both describe the last message handed over. clear() goes to send() directly, without waiting.
 */
#include "ui/launcher_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace kestrune {

namespace {

const QString launcherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

} // namespace

LauncherProgress::LauncherProgress(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {
    if (!options_.clock)
        options_.clock = [] { return std::chrono::steady_clock::now(); };
    if (!options_.send)
        options_.send = [](const QDBusMessage& message) { QDBusConnection::sessionBus().send(message); };
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &LauncherProgress::flushDue);
}

QString LauncherProgress::applicationUri() const {
    return QStringLiteral("application://%1.desktop").arg(options_.desktopFileName);
}

QVariantMap LauncherProgress::properties(std::optional<double> fraction) {
    return {
        {QStringLiteral("progress"), std::clamp(fraction.value_or(0.0), 0.0, 1.0)},
        {QStringLiteral("progress-visible"), fraction.has_value()},
    };
}

QString LauncherProgress::titleWithTail(const QString& title, const QString& tail) {
    // Both values go into one arg() call, so a "%2" inside the title stays as it is.
    return tail.isEmpty() ? title : QStringLiteral("%1 — %2").arg(title, tail);
}

void LauncherProgress::update(std::optional<double> fraction, const std::optional<QString>& rate,
                              const std::optional<QString>& estimate) {
    setTitleTail(rate && estimate ? QStringLiteral("%1 │ %2").arg(*rate, *estimate) : QString());
    if (fraction)
        fraction = std::clamp(*fraction, 0.0, 1.0);
    // A waiting value must be replaced even by what is shown: with 0.3 shown and 0.5 waiting, a
    // new 0.3 has to keep 0.5 from going out.
    if (!pending_ && shown_ == fraction)
        return;
    // An empty fraction still fills the outer optional, so a request to hide waits its turn too.
    pending_ = fraction;
    flushDue();
}

void LauncherProgress::clear() {
    setTitleTail({});
    // Dropped before the shown_ check: a first bar may still be waiting while nothing is shown.
    timer_.stop();
    pending_.reset();
    if (!shown_)
        return;
    send(std::nullopt);
}

void LauncherProgress::flushDue() {
    if (!pending_)
        return;
    const auto now = options_.clock();
    if (lastSent_ && now - *lastSent_ < minimumInterval) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(minimumInterval - (now - *lastSent_));
        // The cast cuts fractions: 0.4 ms left becomes 0 and is raised to 1.
        timer_.start(std::max<qint64>(1, wait.count()));
        return;
    }
    const std::optional<double> fraction = *pending_;
    pending_.reset();
    timer_.stop();
    if (shown_ == fraction && lastSent_)
        return;
    send(fraction);
}

void LauncherProgress::send(std::optional<double> fraction) {
    // The object path is free-form; docks listen to the interface and read the URI argument.
    QDBusMessage message = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/%1").arg(qHash(applicationUri())),
        launcherInterface, QStringLiteral("Update"));
    message << applicationUri() << properties(fraction);
    // Recorded before the hand-over, so a Send that calls back into update() meets the new state.
    lastSent_ = options_.clock();
    shown_ = fraction;
    options_.send(message);
}

void LauncherProgress::setTitleTail(const QString& tail) {
    if (tail == titleTail_)
        return;
    titleTail_ = tail;
    emit titleTailChanged(tail);
}

} // namespace kestrune
