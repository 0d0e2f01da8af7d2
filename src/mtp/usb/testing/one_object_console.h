#pragma once

#include "mtp/usb/testing/fake_usb_backend.h"
#include "testing/scripted_device.h"

#include <QString>

namespace kestrune::testing {

// The commands of a console on the fake bus with one storage, the SD card `storageID`, whose
// GetObject sends an object of `objectSize` bytes for as long as the host reads: the device's
// questions, its storage, then one large read. Every other command is answered OK.
inline auto oneObjectConsole(quint32 storageID, qint64 objectSize) {
    return [storageID, objectSize](FakeMTPDevice& d, quint16 code, quint32 transaction, const QByteArray&) {
        const auto answerWith = [&](const QByteArray& payload) {
            d.input.push_back(FakeMTPDevice::container(2, code, transaction, payload));
            d.answerOK(transaction);
        };
        switch (code) {
        case 0x1001:
            answerWith(deviceInfoDataset(standardOperations(), QStringLiteral("Nintendo"),
                                         QStringLiteral("Nintendo Switch")));
            break;
        case 0x1004:
            answerWith(uint32ArrayPayload({storageID}));
            break;
        case 0x1005:
            answerWith(storageInfoDataset(testStorage(storageID, QStringLiteral("SD Card"))));
            break;
        case 0x1009:
            d.sendObject(code, transaction, objectSize);
            break;
        default:
            d.answerOK(transaction);
        }
    };
}

} // namespace kestrune::testing
