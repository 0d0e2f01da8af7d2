/*
 * Shows the main window with one centred text label and, in simulator mode, fills it with the
 * result of a probe. The constructor starts the probe on a worker thread, and a future watcher
 * brings its outcome back to the window's thread, where the label changes to a summary or an
 * error. The worker touches no widget; the outcome struct is all that passes back.
 */
#include "app/startup_window.h"

#include "base/errors.h"
#include "base/localization.h"
#include "mtp/simulator/switch_simulator_probe.h"

#include <QFutureWatcher>
#include <QLabel>
#include <QLocale>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrune {

namespace {

// The snapshot alone decides between success and failure, so a failure with an empty error text
// still shows as one.
struct ProbeOutcome {
    std::optional<SwitchSimulatorSnapshot> snapshot;
    QString error;
};

QString readyText(const SwitchSimulatorSnapshot& snapshot) {
    QStringList storages;
    for (const MTPStorage& storage : snapshot.storages)
        storages.append(storage.displayName());
    // The figures are those of the first storage only, though all are named; without storages this
    // line of the text is empty.
    const QString space =
        snapshot.storages.isEmpty()
            ? QString()
            : localizedFormat("%1 free of %2")
                  .arg(QLocale().formattedDataSize(qint64(snapshot.storages.first().freeSpace)))
                  .arg(QLocale().formattedDataSize(qint64(snapshot.storages.first().capacity)));
    return QStringList{
        localized("Switch simulator ready"),
        localizedFormat("%1 (%2) on %3")
            .arg(snapshot.deviceInfo.model)
            .arg(snapshot.deviceInfo.deviceVersion)
            .arg(snapshot.root),
        localizedFormat("Storages: %1").arg(storages.join(QStringLiteral(", "))),
        space,
        localized("Browsing the device arrives with the connection views."),
    }
        .join(QLatin1Char('\n'));
}

} // namespace

StartupWindow::StartupWindow(const AppConfiguration& configuration, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Kestrune"));
    content_ = new QLabel(this);
    content_->setObjectName(QStringLiteral("mainWindowContent"));
    content_->setTextFormat(Qt::PlainText); // the root path is the user's text
    content_->setAlignment(Qt::AlignCenter);
    content_->setWordWrap(true);
    setCentralWidget(content_);
    resize(1100, 720);
    // In any other mode the label stays empty. A configured root wins over the default one.
    if (configuration.mode == AppConfiguration::Mode::switchSimulator)
        checkSwitchSimulator(configuration.simulatorRoot.value_or(
            LocalSwitchMTPTransport::defaultRoot(AppConfiguration::processEnvironment())));
}

// Runs on every show event, so hiding the window and showing it again emits the signal again.
void StartupWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    emit contentAppeared();
}

void StartupWindow::checkSwitchSimulator(const QString& root) {
    content_->setText(localized("Starting the Switch simulator…"));
    // As a child of the window, the watcher goes with it if the window closes first, and the
    // handler then never runs.
    auto* watcher = new QFutureWatcher<ProbeOutcome>(this);
    // Connected before the future is set, so that a probe that ends at once is not missed.
    connect(watcher, &QFutureWatcher<ProbeOutcome>::finished, this, [this, watcher] {
        const ProbeOutcome outcome = watcher->result();
        // Deferred, because the watcher is still emitting the signal that runs this handler.
        watcher->deleteLater();
        if (outcome.snapshot)
            content_->setText(readyText(*outcome.snapshot));
        else
            content_->setText(localized("Switch simulator not ready") + QLatin1Char('\n') + outcome.error);
    });
    // File-system work stays off the main thread, also the volume check on a slow mount.
    const LocalSwitchMTPTransport::Environment environment = AppConfiguration::processEnvironment();
    // Root and environment are captured by value, since the worker can outlast this call and the
    // window.
    watcher->setFuture(QtConcurrent::run([root, environment] {
        ProbeOutcome outcome;
        try {
            outcome.snapshot = probeSwitchSimulator(root, true, environment);
        } catch (const std::exception& error) {
            outcome.error = describeError(error);
        }
        return outcome;
    }));
}

} // namespace kestrune
