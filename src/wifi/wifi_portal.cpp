/*
 * Forms the owner's side of the portal: it creates a core on a separate thread, sends it commands
 * and keeps the published state. Starting and stopping wait for the core's answer, which is a
 * generation number. Changes coming back through applyFromCore and finishFromCore carry such a
 * number and are dropped when it is no longer the current one.
 */
#include "wifi/wifi_portal.h"

#include "base/file_system.h"
#include "wifi/wifi_portal_core.h"
#include "wifi/wifi_shared_folder.h"

#include <QThread>
#include <QUuid>
#include <cerrno>

namespace kestrune::wifi {

WiFiPortal::WiFiPortal(QString folder, QObject* parent)
    : WiFiPortal(std::move(folder), Options{}, parent) {}

WiFiPortal::WiFiPortal(QString folder, Options options, QObject* parent)
    : QObject(parent)
    , folder_(std::move(folder))
    , token_(QUuid::createUuid().toString(QUuid::Id128).toLower()) {
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("wifi-portal"));
    core_ = new WiFiPortalCore(*this, std::move(options));
    // Qt moves only objects without a parent, so no parent deletes the core; the destructor has
    // to.
    core_->moveToThread(thread_);
    thread_->start();
}

WiFiPortal::~WiFiPortal() {
    // The core goes on its own thread, with everything it holds; queued results meant for this
    // object are dropped with it.
    WiFiPortalCore* core = core_;
    QMetaObject::invokeMethod(
        core, [core] { delete core; }, Qt::BlockingQueuedConnection);
    // The thread may quit only after the deletion, which needs its event loop running.
    thread_->quit();
    thread_->wait();
}

void WiFiPortal::start() {
    fs::UniqueFd folderFd = openSharedFolder(folder_);
    std::optional<quint64> generation;
    // Capturing locals by reference works because the call blocks until the lambda has run.
    QMetaObject::invokeMethod(
        core_, [&] { generation = core_->beginStart(std::move(folderFd)); }, Qt::BlockingQueuedConnection);
    // Thrown before any member changes, so a refused second start leaves the published state as it
    // was.
    if (!generation)
        throw FileSystemError(QString::fromLatin1(QT_TRID_NOOP("share the folder")), folder_, EALREADY);
    presentationGeneration_ = *generation;
    state_ = State::starting();
    emit changed();
    WiFiPortalCore* core = core_;
    const quint64 started = *generation;
    // Queued only after the generation is stored, so results of this start find a matching number.
    QMetaObject::invokeMethod(
        core, [core, started] { core->startListening(started); }, Qt::QueuedConnection);
}

void WiFiPortal::stop() {
    quint64 generation = 0;
    QMetaObject::invokeMethod(
        core_, [&] { generation = core_->stopQueued(); }, Qt::BlockingQueuedConnection);
    presentationGeneration_ = generation;
    state_ = State::stopped();
    emit changed();
}

void WiFiPortal::applyFromCore(quint64 generation, const std::function<void(WiFiPortal&)>& change) {
    if (generation != presentationGeneration_)
        return;
    change(*this);
    emit changed();
}

void WiFiPortal::finishFromCore(quint64 startGeneration, quint64 stoppedGeneration, State state,
                                bool automatic) {
    if (startGeneration != presentationGeneration_)
        return;
    // Taking over the new number makes changes still queued from the ended start miss the
    // comparison.
    presentationGeneration_ = stoppedGeneration;
    state_ = std::move(state);
    emit changed();
    if (automatic && onAutomaticStop_)
        onAutomaticStop_();
}

} // namespace kestrune::wifi
