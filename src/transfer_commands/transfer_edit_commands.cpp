/*
 * Changes the device's tree directly: makes a folder, renames an object or deletes the selection.
 * Each command checks the state, captures the connection, asks its questions and only then takes
 * the admission token through beginMutation, so no open dialog holds up other operations. It then
 * binds one coroutine to that token, which does the device work through runOnDevice, reloads the
 * browser's folder and ends the operation. An EditRun carries the lease, session and token through
 * these coroutines; the lease tells whether the connection they started on is still the current
 * one. Folder creation and renaming share runEdit, while deletion has its own loop because it can
 * stop half way and must report how far it got.
 */
#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "dialogs/user_dialogs.h"
#include "mtp/dbi_storage_role.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_upload_info.h"
#include "session/object_edits.h"
#include "transfer_commands/command_support.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"

#include <QPointer>
#include <algorithm>
#include <functional>

// New Folder, Rename and Delete: direct changes of the device's tree, without the queue.
namespace kestrune {

namespace {

using namespace commands;

// What Rename selects, as desktop file managers do: a file's name without its extension (".tar"
// before a compression suffix counts with it), so typing keeps the type; a folder's whole name,
// and the whole of a name that is all extension (".profile") or ends in a dot.
qsizetype renamedPartLength(const MTPObject& object) {
    const QString& name = object.name;
    if (object.isFolder())
        return name.size();
    qsizetype dot = name.lastIndexOf(u'.');
    // The first test covers both no dot (-1) and a leading dot (0), the second a dot at the very
    // end.
    if (dot <= 0 || dot == name.size() - 1)
        return name.size();
    // For "save.tar.gz" the last dot is at 8 and the text before it ends in ".tar", so 4 is
    // returned and "save" gets selected. The bound keeps ".tar.gz" from ending at 0 with nothing
    // selected: its last dot is at 4, so ".tar" is selected.
    if (dot > 4 && QStringView(name).left(dot).endsWith(QLatin1String(".tar"), Qt::CaseInsensitive))
        dot -= 4;
    return dot;
}

// What an edit's task holds besides its inputs.
struct EditRun {
    // The connection the edit began on. It is compared with the controller's current one before
    // results are applied, since a device may be unplugged or replaced while the task is
    // suspended.
    SessionLease lease;
    // Shared, so that the session outlives a disconnect while a worker is still using it.
    std::shared_ptr<MTPDeviceSession> session;
    AppModel::OperationToken token;
};

void finish(TransferEngine& engine, const EditRun& run) {
    if (engine.model().sessionController().isCurrent(run.lease))
        engine.model().finishOperation(run.token, std::nullopt);
}

// A create or rename that failed: a cancellation ends quietly, anything else is logged and shown.
void report(TransferEngine& engine, const EditRun& run, const std::exception_ptr& error) {
    // A cancellation needs no lease, as it shows nothing. An error goes through the engine with
    // the lease it belongs to.
    if (isCancellation(error)) {
        engine.model().finishOperation(run.token, std::nullopt);
        return;
    }
    engine.finishOperation(error, run.lease, run.token);
}

// Lists the folder again. Another navigation replacing the reload is the user browsing on, not a
// cancelled edit: only the task's own stop counts.
QCoro::Task<void> reloadFolder(TransferBrowser* browser, std::stop_token stop) {
    // Errors other than a cancellation pass straight through to the caller.
    try {
        co_await browser->reloadCurrentFolder();
    } catch (const CancellationError&) {
        if (stop.stop_requested())
            throw;
    }
}

// One direct change on a worker, then the folder reloaded; the operation ends either way.
QCoro::Task<void> runEdit(QPointer<TransferEngine> engine, TransferBrowser* browser, EditRun run,
                          std::function<void(MTPDeviceSession&)> change, std::stop_token stop) {
    if (!engine)
        co_return;
    try {
        // The closure owns copies of the session pointer and of the change, because it runs on a
        // worker while this coroutine is suspended.
        auto changing = runOnDevice([session = run.session, change] { change(*session); });
        co_await std::move(changing);
        // The engine may have been destroyed during the wait. The browser is a plain pointer with
        // no such test of its own, so it is used only after the engine was found alive.
        if (!engine)
            co_return;
        // Inside the same try block, so a failed reload is reported like a failed change, although
        // the device has made the change by then.
        co_await reloadFolder(browser, stop);
    } catch (...) {
        if (engine)
            report(*engine, run, std::current_exception());
        co_return;
    }
    if (engine)
        finish(*engine, run);
}

QCoro::Task<void> runCreateFolder(QPointer<TransferEngine> engine, TransferBrowser* browser, EditRun run,
                                  quint32 storageID, quint32 parentID, QString name, QDateTime now,
                                  std::stop_token stop) {
    // Not a coroutine itself: it hands back runEdit's task. The closure captures by value because
    // these parameters are gone by the time the worker runs it.
    return runEdit(
        engine, browser, std::move(run),
        [storageID, parentID, name, now, stop](MTPDeviceSession& session) {
            MTPUploadInfo info;
            info.storageID = storageID;
            info.parentID = parentID;
            // Checked on the worker within the change, so an exception from it takes the same way
            // to the user as a device error.
            info.name = edits::validatedName(name);
            // A folder has no content in MTP: sending the object info alone creates it, and no
            // data phase for a file follows.
            info.size = 0;
            info.isFolder = true;
            info.createdAt = now;
            info.modifiedAt = now;
            session.sendObjectInfo(info, stop);
        },
        stop);
}

QCoro::Task<void> runRename(QPointer<TransferEngine> engine, TransferBrowser* browser, EditRun run,
                            quint32 objectID, QString name, std::stop_token stop) {
    auto renaming = runEdit(
        engine, browser, std::move(run),
        [objectID, name, stop](MTPDeviceSession& session) { session.rename(objectID, name, stop); }, stop);
    // runEdit catches errors and reports them itself, so the code below also runs after a failed
    // rename. The operation has ended by then; what remains touches only the browser's selection.
    co_await std::move(renaming);
    // The reload lists the folder afresh; the renamed object, which keeps its handle, stays selected.
    if (!engine)
        co_return;
    // The user may have moved to another folder during the reload. The handle is then not listed,
    // and the selection there is left alone.
    const QList<MTPObject> listed = browser->listedObjects();
    if (std::any_of(listed.cbegin(), listed.cend(),
                    [objectID](const MTPObject& object) { return object.id == objectID; }))
        browser->selectObjects({objectID});
}

// Lists the folder again and reads the storages' new capacities; with `quietly` a failure of
// either is dropped (the reporting of a delete that already failed). The storages reach the
// controller and the selection is cleared while the session is current.
QCoro::Task<void> refreshAfterDelete(QPointer<TransferEngine> engine, TransferBrowser* browser, EditRun run,
                                     bool quietly, std::stop_token stop) {
    // Stays empty when reading the capacities failed quietly; the controller then keeps the
    // storages it has.
    std::optional<QList<MTPStorage>> storages;
    try {
        co_await reloadFolder(browser, stop);
    } catch (...) {
        if (!quietly)
            throw;
    }
    // A try block of its own: when quiet, a reload that failed must not keep the new capacities
    // from being read.
    try {
        auto refreshing = runOnDevice([session = run.session] { return session->refreshStorages(); });
        storages = co_await std::move(refreshing);
    } catch (...) {
        if (!quietly)
            throw;
    }
    // Tested after both waits. Storages read from an earlier connection must not overwrite those
    // of the current one, nor should its deletion clear the present selection.
    if (!engine || !engine->model().sessionController().isCurrent(run.lease))
        co_return;
    if (storages)
        engine->model().sessionController().updateStorages(*storages, run.lease);
    browser->clearSelection();
}

QCoro::Task<void> runDelete(QPointer<TransferEngine> engine, TransferBrowser* browser, EditRun run,
                            QList<MTPObject> objects, std::stop_token stop) {
    if (!engine)
        co_return;
    qsizetype completed = 0;
    // Kept for use after the handler, since C++ does not allow co_await inside a catch block and
    // the clean-up below has to wait for the device.
    std::exception_ptr failure;
    try {
        for (const MTPObject& object : objects) {
            // Looked at before each object, so a stop between two deletions leaves the next one
            // untouched. Throwing sends it the same way as a stop noticed by the session.
            if (stop.stop_requested())
                throw CancellationError();
            // The checked delete: only the object that was listed goes, never whatever holds
            // its handle now.
            auto deleting = runOnDevice([session = run.session, object, stop] {
                session->deleteObject(object, UploadReplacementSnapshot::Expected::object(object), stop);
            });
            co_await std::move(deleting);
            // Counted only once the device call has returned. If the third of five objects fails,
            // completed is 2 and the user reads "Deleted 2 of 5".
            ++completed;
        }
        co_await refreshAfterDelete(engine, browser, run, false, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!engine)
        co_return;
    if (!failure) {
        engine->model().finishOperation(run.token, std::nullopt);
        co_return;
    }
    // The connection has changed: the token is given back, but no folder is reloaded and no
    // message shown, as both would concern a device that is no longer the current one.
    if (!engine->model().sessionController().isCurrent(run.lease)) {
        engine->model().finishOperation(run.token, std::nullopt);
        co_return;
    }
    const qsizetype total = objects.size();
    const bool cancelled = isCancellation(failure);
    if (!cancelled)
        logFailure(failure, QStringLiteral("delete.partial completed=%1 total=%2").arg(completed).arg(total));
    // Quiet, so that a second error cannot replace the one being reported. After a stop this
    // matters too, because reloadFolder then passes the cancellation on.
    co_await refreshAfterDelete(engine, browser, run, true, stop);
    if (!engine)
        co_return;
    engine->model().finishOperation(run.token, std::nullopt);
    const QString partial =
        localizedFormat("Deleted %1 of %2; remaining items were not changed.").arg(completed).arg(total);
    // A cancellation before the first deletion shows nothing, since nothing changed; a later one
    // gives a plain notice. A real failure sets the error text as well as a notice.
    if (cancelled) {
        if (completed > 0)
            engine->model().showNotice(partial, NoticeKind::information);
        co_return;
    }
    engine->model().setErrorMessage(partial + QLatin1Char(' ') + describeFailure(failure));
    engine->model().showNotice(partial, NoticeKind::failure);
}

} // namespace

bool TransferCommands::confirmWriteToBrowsedStorage(const QString& action) {
    const std::optional<MTPStorage> storage = currentStorage();
    return !storage || engine_.confirmations().confirmSensitiveWriteIfNeeded(action, *storage);
}

std::optional<AppModel::OperationToken> TransferCommands::beginMutation(const Connected& connected) {
    AppModel& model = engine_.model();
    // Taken after the questions, not before. When nothing is returned the token has already been
    // given back, so callers can simply leave.
    const std::optional<AppModel::OperationToken> token =
        model.beginOperation(AppModel::OperationKind::mutate);
    if (!token)
        return std::nullopt;
    // The questions ran a nested event loop: the connection may have changed meanwhile.
    if (!model.sessionController().isCurrent(connected.lease)) {
        model.finishOperation(*token, std::nullopt);
        return std::nullopt;
    }
    return token;
}

void TransferCommands::createFolder() {
    AppModel& model = engine_.model();
    if (!model.canAttemptWrite() || model.sessionController().snapshot().storages.isEmpty())
        return;
    // Storage, connection and location are captured before the prompt, so the folder is created
    // where the user was when asking for it, even if the browser moves on meanwhile.
    const std::optional<MTPStorage> storage = currentStorage();
    const std::optional<Connected> connected = connectedSession();
    const std::optional<BrowserLocation> location = browser_.location();
    if (!storage || !connected || !location)
        return;
    const std::optional<QString> name = engine_.confirmations().prompt(
        localized("New Folder"), localized("Enter a folder name:"), localized("New Folder"));
    if (!name)
        return;
    if (!confirmWriteToBrowsedStorage(localized("create a folder")))
        return;
    const std::optional<AppModel::OperationToken> token = beginMutation(*connected);
    if (!token)
        return;
    // The task's token and the source given to the model belong together: a stop requested through
    // the model reaches the device call and the reload.
    std::stop_source stop;
    model.bindOperationTask(runCreateFolder(&engine_, &browser_,
                                            {connected->lease, connected->session, *token}, storage->id,
                                            location->parentID(), *name, now(), stop.get_token()),
                            *token, stop);
}

void TransferCommands::renameSelection() {
    AppModel& model = engine_.model();
    if (!model.canAttemptWrite())
        return;
    const QList<MTPObject> selection = browser_.selectedObjects();
    const std::optional<Connected> connected = connectedSession();
    if (selection.size() != 1 || !connected)
        return;
    // A copy, because the object's name and handle are needed after the prompt.
    const MTPObject object = selection.first();
    const std::optional<QString> name = engine_.confirmations().prompt(
        localized("Rename"), localized("New name:"), object.name, renamedPartLength(object));
    // Accepting the name as it stands renames nothing: the device is not asked (it would refuse).
    if (!name || name->trimmed() == object.name)
        return;
    if (!confirmWriteToBrowsedStorage(localized("rename the item")))
        return;
    const std::optional<AppModel::OperationToken> token = beginMutation(*connected);
    if (!token)
        return;
    std::stop_source stop;
    model.bindOperationTask(runRename(&engine_, &browser_, {connected->lease, connected->session, *token},
                                      object.id, *name, stop.get_token()),
                            *token, stop);
}

void TransferCommands::deleteSelection() {
    AppModel& model = engine_.model();
    if (!model.canAttemptWrite())
        return;
    const QList<MTPObject> selection = browser_.selectedObjects();
    const std::optional<Connected> connected = connectedSession();
    if (selection.isEmpty() || !connected)
        return;

    // A reference to the controller's state, so it is read only before the dialog opens; the
    // snapshot may change while the dialog runs.
    const DeviceSessionSnapshot& snapshot = model.sessionController().snapshot();
    const std::optional<MTPStorage> storage = currentStorage();
    UserDialogs::Alert alert;
    alert.style = UserDialogs::Style::critical;
    alert.message = selection.size() == 1
                        ? localizedFormat("Delete “%1”?").arg(selection.first().name).toString()
                        : localizedCount("Delete %Ln items?", selection.size()).toString();
    // The stronger warning needs both the DBI profile and a browsed storage in that role; with no
    // known storage the general text is used.
    const bool installedGames =
        snapshot.profile == MTPDeviceProfile::dbi && storage &&
        DBIStorageClassifier::role(*storage, snapshot.profile) == DBIStorageRole::installedGames;
    alert.informativeText = installedGames
                                ? localized("In Installed games, this may remove a game from your "
                                            "Nintendo Switch. This cannot be undone after confirmation.")
                                : localized("The items will be deleted from the device without being "
                                            "moved to the Trash.");
    // The order matters: the answer is compared with 0, the position of Delete, and any other
    // answer leaves the device alone.
    alert.buttons = {localized("Delete"), localized("Cancel")};
    if (dialogs_.ask(alert) != 0)
        return;
    if (!confirmWriteToBrowsedStorage(localized("delete items")))
        return;
    const std::optional<AppModel::OperationToken> token = beginMutation(*connected);
    if (!token)
        return;
    std::stop_source stop;
    // The list captured before the dialog is what gets deleted, so a selection changed since then
    // cannot add objects the user never confirmed.
    model.bindOperationTask(runDelete(&engine_, &browser_, {connected->lease, connected->session, *token},
                                      selection, stop.get_token()),
                            *token, stop);
}

} // namespace kestrune
