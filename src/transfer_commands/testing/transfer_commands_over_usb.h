#pragma once

#include "mtp/mtp_object.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/usb/testing/fake_usb_backend.h"
#include "mtp/usb/usb_device_discovery.h"
#include "mtp/usb/usb_mtp_transport.h"
#include "testing/scripted_device.h"
#include "transfer_commands/testing/transfer_commands_fixture.h"

#include <QDir>
#include <QtEndian>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <vector>

namespace kestrune::testing {

// The transfer commands on a console behind the USB transport, over a usbfs-like adapter. Its
// device holds a film of 64 MiB and a small file at the root of its SD card, sends them on a link
// of 2 MiB a second and takes new files: a test lets the link carry one second of a transfer
// (`deliverable` towards the host, `acceptable` from it), and the device then pauses with the
// host's transfer in flight. The session moves chunks of 8 MiB, so the pause falls inside one.
class TransferCommandsOverUSB : public TransferCommandsTest {
protected:
    static constexpr quint32 sdCard = 0x10001;
    static constexpr qint64 filmSize = qint64(64) << 20;
    static constexpr qint64 notesSize = 1000;
    static constexpr quint32 filmHandle = 7;
    static constexpr quint32 notesHandle = 8;

    TransferCommandsOverUSB() {
        backend->devices = {device};
        // Abandoned transactions are remembered for the whole process by device.
        backend->attributes.insert(device.sysfsName() + "/serial", QStringLiteral("transfers-over-usb"));
        backend->state->device.emplace();
        objects = {{filmHandle, film}, {notesHandle, notes}};
        // Runs under the fake's lock, as does everything that touches `objects` and `announced`.
        backend->state->device->onCommand = [this](FakeMTPDevice& d, quint16 code, quint32 transaction,
                                                   const QByteArray& command) {
            const auto answerWith = [&](const QByteArray& payload) {
                d.input.push_back(FakeMTPDevice::container(2, code, transaction, payload));
                d.answerOK(transaction);
            };
            const auto parameter = [&](int index) -> quint32 {
                const qsizetype at = 12 + 4 * index;
                return command.size() >= at + 4 ? qFromLittleEndian<quint32>(command.constData() + at) : 0;
            };
            switch (code) {
            case 0x1001:
                answerWith(deviceInfoDataset(standardOperations(), QStringLiteral("Nintendo"),
                                             QStringLiteral("Nintendo Switch")));
                break;
            case 0x1004:
                answerWith(uint32ArrayPayload({sdCard}));
                break;
            case 0x1005:
                answerWith(storageInfoDataset(testStorage(sdCard, QStringLiteral("SD Card"))));
                break;
            case 0x1007: { // GetObjectHandles of a folder
                const quint32 parent = parameter(2) == 0 ? mtp::rootParent : parameter(2);
                QList<quint32> handles;
                for (const auto& [handle, object] : objects)
                    if (object.parentID == parent)
                        handles.append(handle);
                answerWith(uint32ArrayPayload(handles));
                break;
            }
            case 0x1008: { // GetObjectInfo
                const auto found = objects.find(parameter(0));
                if (found == objects.end())
                    d.input.push_back(FakeMTPDevice::response(0x2009, transaction));
                else
                    answerWith(objectInfoDataset(found->second));
                break;
            }
            case 0x1009: { // GetObject
                const quint32 handle = parameter(0);
                d.sendObject(code, transaction, handle == notesHandle ? notesSize : filmSize);
                break;
            }
            case 0x100B: // DeleteObject
                objects.erase(parameter(0));
                d.answerOK(transaction);
                break;
            case 0x100C: // SendObjectInfo: answered once its dataset arrived
                announced =
                    Announced{transaction, parameter(0), parameter(1) == 0 ? mtp::rootParent : parameter(1)};
                break;
            case 0x100D: { // SendObject: the object's bytes, kept as they come
                const auto found = objects.find(lastCreated);
                d.awaitObject(transaction, 12 + qint64(found == objects.end() ? 0 : found->second.size));
                break;
            }
            default:
                d.answerOK(transaction);
            }
        };
        backend->state->device->onData = [this](FakeMTPDevice& d, const QByteArray& container) {
            if (!announced)
                return;
            const quint32 transaction = announced->transaction;
            MTPObject object = MTPObject::decode(nextHandle, container.mid(12));
            object.storageID = announced->storageID;
            object.parentID = announced->parentID;
            objects[nextHandle] = object;
            lastCreated = nextHandle++;
            announced.reset();
            QByteArray parameters(12, '\0');
            qToLittleEndian<quint32>(object.storageID, parameters.data());
            qToLittleEndian<quint32>(object.parentID, parameters.data() + 4);
            qToLittleEndian<quint32>(object.id, parameters.data() + 8);
            d.input.push_back(FakeMTPDevice::container(3, 0x2001, transaction, parameters));
        };
        environment.backend = backend;
        environment.pause = [this](std::chrono::duration<double> duration) {
            const std::lock_guard lock(pausesMutex);
            pauses.push_back(duration);
        };
        // Moves with the fake's time-outs, so that a drain finds the console quiet.
        environment.clock = [state = backend->state] { return state->virtualTime(); };
        consoleOptions.openSession = [this](std::stop_token token) {
            const USBMTPDeviceDescriptor descriptor{usbInterfaceID(device, 0), 0x057E, 0x201D,
                                                    QStringLiteral("Switch"), QString()};
            return MTPDeviceSession::open(USBMTPTransport::open(descriptor, false, token, environment),
                                          QStringLiteral("Nintendo Switch"), token,
                                          {.transferChunkSize = 8 << 20, .uptime = {}, .logObserver = {}},
                                          leftTemporaries);
        };
    }

    template <typename Fn> auto onDevice(Fn fn) {
        const std::lock_guard lock(backend->state->mutex);
        return fn(*backend->state->device);
    }
    std::chrono::duration<double> pausedSoFar() {
        const std::lock_guard lock(pausesMutex);
        return std::accumulate(pauses.begin(), pauses.end(), std::chrono::duration<double>(0));
    }
    std::vector<FakeUSBControl> controls(quint8 request) {
        const std::lock_guard lock(backend->state->mutex);
        std::vector<FakeUSBControl> result;
        for (const auto& control : backend->state->controls)
            if (control.request == request)
                result.push_back(control);
        return result;
    }
    // The film and the notes downloaded into the data folder's "out" until the device has sent all
    // it may (`deliverable`): answers that folder, or nothing where the download did not get there.
    QString downloadFilmAndNotesUntilHeld() {
        browser.selected = {film, notes};
        const QString out = console->dataPath(QStringLiteral("out"));
        fileDialogs.setNextAnswer(out);
        if (!QDir().mkpath(out))
            return {};
        commands->downloadSelection();
        if (!pumpUntil([&] { return onDevice([](FakeMTPDevice& d) { return d.deliverable == 0; }); }))
            return {};
        return out;
    }
    // The names of the objects the device holds now.
    QStringList storedNames() {
        const std::lock_guard lock(backend->state->mutex);
        QStringList names;
        for (const auto& [handle, object] : objects)
            names.append(object.name);
        return names;
    }

    // A SendObjectInfo whose dataset is still to come.
    struct Announced {
        quint32 transaction = 0;
        quint32 storageID = 0;
        quint32 parentID = 0;
    };

    USBDeviceInfo device = fakeDevice(1, {2}, 5, 0x057E, 0x201D);
    std::shared_ptr<FakeUSBBackend> backend = std::make_shared<FakeUSBBackend>();
    USBMTPTransport::Environment environment;
    std::mutex pausesMutex;
    std::vector<std::chrono::duration<double>> pauses;
    MTPObject film =
        testFile(filmHandle, QStringLiteral("film.mp4"), quint64(filmSize), mtp::rootParent, sdCard);
    MTPObject notes =
        testFile(notesHandle, QStringLiteral("notes.txt"), quint64(notesSize), mtp::rootParent, sdCard);
    // What the device holds, by handle; the objects the host creates are kept whatever part of
    // their data arrived, as a file system keeps them.
    std::map<quint32, MTPObject> objects;
    std::optional<Announced> announced;
    quint32 nextHandle = 100;
    quint32 lastCreated = 0;
    // What a session leaves of uploads, for the next one with the console.
    std::shared_ptr<LeftUploadTemporaries> leftTemporaries = std::make_shared<LeftUploadTemporaries>();
};

} // namespace kestrune::testing
