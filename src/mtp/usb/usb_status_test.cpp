#include "base/settings_store.h"
#include "mtp/usb/testing/usb_recovery_fixture.h"
#include "mtp/usb/usb_status.h"

#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <libusb.h>

namespace kestrune {
namespace {

using namespace usb_testing;

QString inLanguage(const char* language, const std::function<QString()>& describe) {
    auto store = SettingsStore::inMemory();
    store->setValue(QStringLiteral("language"), QString::fromLatin1(language));
    setInterfaceSettingsStore(store);
    const QString text = describe();
    setInterfaceSettingsStore(nullptr);
    return text;
}

constexpr int knownCodes[] = {
    LIBUSB_ERROR_IO,        LIBUSB_ERROR_INVALID_PARAM, LIBUSB_ERROR_ACCESS,  LIBUSB_ERROR_NO_DEVICE,
    LIBUSB_ERROR_NOT_FOUND, LIBUSB_ERROR_BUSY,          LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_OVERFLOW,
    LIBUSB_ERROR_PIPE,      LIBUSB_ERROR_INTERRUPTED,   LIBUSB_ERROR_NO_MEM,  LIBUSB_ERROR_NOT_SUPPORTED,
};

// Once "Ошибка USB: Pipe error": libusb's English text inside the translated sentence. Each code
// now has a sentence of its own in every language, the log keeps libusb's text, and callers still
// tell the code by the error's status.
TEST(USBErrorText, EveryLibusbCodeReadsWholeInEachLanguage) {
    // Words Russian keeps in Latin letters: names of things, not English text.
    const QRegularExpression names(QStringLiteral("Kestrune|USB|MTP|udev|70-kestrune\\.rules|README"));
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (const int code : knownCodes) {
        const QString libusb = QString::fromUtf8(libusb_strerror(code));
        for (const MTPProtocolError& error : {usbFailure(code), usbInterfaceReleaseFailure(code)}) {
            SCOPED_TRACE(libusb.toStdString());
            EXPECT_EQ(error.platformStatus(), std::optional<int>(code));
            const QString english = inLanguage("en", [&] { return error.errorDescription(); });
            EXPECT_FALSE(english.contains(libusb)) << english.toStdString();
            EXPECT_FALSE(english.contains(QLatin1String("System message"))) << english.toStdString();
            for (const char* language : {"ru", "es", "pt-BR"}) {
                const QString described = inLanguage(language, [&] { return error.errorDescription(); });
                EXPECT_NE(described.toStdString(), english.toStdString()) << language;
                EXPECT_FALSE(described.contains(libusb)) << language << ": " << described.toStdString();
            }
            QString russian = inLanguage("ru", [&] { return error.errorDescription(); });
            EXPECT_FALSE(russian.remove(names).contains(latin)) << russian.toStdString();
            // The log's line keeps what libusb said (a device it may not open: the udev rule to install).
            const bool refusedOpen =
                code == LIBUSB_ERROR_ACCESS && error.errorCase() == MTPProtocolError::Case::transport;
            EXPECT_TRUE(error.englishDescription().contains(refusedOpen ? QStringLiteral("70-kestrune.rules")
                                                                        : libusb))
                << error.englishDescription().toStdString();
        }
        EXPECT_EQ(usbFailure(code).errorCase(), MTPProtocolError::Case::transport);
        EXPECT_EQ(usbInterfaceReleaseFailure(code).errorCase(),
                  MTPProtocolError::Case::interfaceReleaseFailed);
    }

    const struct {
        const char* language;
        MTPProtocolError error;
        QString description;
    } rows[] = {
        {"en", usbFailure(LIBUSB_ERROR_TIMEOUT), QStringLiteral("The device did not answer in time.")},
        {"ru", usbFailure(LIBUSB_ERROR_TIMEOUT), QStringLiteral("Устройство не ответило вовремя.")},
        {"ru", usbInterfaceReleaseFailure(LIBUSB_ERROR_BUSY),
         QStringLiteral("Kestrune не удалось получить управление интерфейсом USB. Интерфейс USB устройства "
                        "занят другой программой. Закройте её или отключите устройство в файловом менеджере, "
                        "затем повторите попытку.")},
        {"es", usbFailure(LIBUSB_ERROR_TIMEOUT), QStringLiteral("El dispositivo no respondió a tiempo.")},
        {"pt-BR", usbFailure(LIBUSB_ERROR_TIMEOUT), QStringLiteral("O dispositivo não respondeu a tempo.")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(inLanguage(row.language, [&] { return row.error.errorDescription(); }).toStdString(),
                  row.description.toStdString())
            << row.language;
    EXPECT_EQ(usbFailure(LIBUSB_ERROR_PIPE).englishDescription(), QStringLiteral("USB error: Pipe error"));
}

// A code without a sentence of ours says that a USB error occurred, in the user's language, and
// gives libusb's text (or the number) set apart after it.
TEST(USBErrorText, AnUnknownCodeFollowsAsTheLibrarysOwnText) {
    const struct {
        const char* language;
        const char* prefix;
    } rows[] = {
        {"en", "A USB error occurred. System message: "},
        {"ru", "Произошла ошибка USB. Сообщение системы: "},
        {"es", "Se produjo un error de USB. Mensaje del sistema: "},
        {"pt-BR", "Ocorreu um erro de USB. Mensagem do sistema: "},
    };
    const std::pair<int, QString> unknown[] = {{LIBUSB_ERROR_OTHER, QStringLiteral("Other error")},
                                               {-42, QStringLiteral("libusb error -42")}};
    for (const auto& row : rows) {
        for (const auto& [code, text] : unknown) {
            const MTPProtocolError error = usbFailure(code);
            EXPECT_EQ(inLanguage(row.language, [&] { return error.errorDescription(); }).toStdString(),
                      (QString::fromUtf8(row.prefix) + text).toStdString());
            EXPECT_EQ(error.englishDescription(), QStringLiteral("USB error: ") + text);
        }
    }
}

// The transport's own failures carry the sentences: an interface that cannot be claimed for a reason
// other than a busy holder, and one whose kernel driver would not let go.
TEST_F(USBMTPTransportTest, AFailedClaimReadsWholeInTheUsersLanguage) {
    backend->state->claimResults = {LIBUSB_ERROR_IO};
    MTPProtocolError error = failure([&] { open(); });
    EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::transport);
    EXPECT_EQ(inLanguage("ru", [&] { return error.errorDescription(); }).toStdString(),
              "Не удалось обменяться данными с устройством по USB. Проверьте кабель и повторите попытку.");

    backend->state->kernelDriverActive = 1;
    backend->state->claimResults = {LIBUSB_ERROR_BUSY};
    backend->state->detachResult = LIBUSB_ERROR_NOT_SUPPORTED;
    error = failure([&] { open(true); });
    EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::interfaceReleaseFailed);
    EXPECT_EQ(inLanguage("es", [&] { return error.errorDescription(); }).toStdString(),
              "Kestrune no pudo tomar el control de la interfaz USB. El sistema USB del ordenador no admite "
              "esta operación.");
}

// A cable pulled in the middle of an upload: the write ends with a protocol error (EPROTO from
// usbfs), or its submission with an I/O error, a moment before the bus reports the device gone.
// The device still answers the probe of that failure, and is found gone by the recovery after it.
// Once the transport knows the device went, the user is told so, in their language.
TEST_F(USBDeviceRecoveryTest, AWriteThatFailsAsTheCableGoesReadsAsTheDeviceDisconnected) {
    const struct {
        const char* what;
        int failNextWrite;
        int refuseNextWrite;
    } rows[] = {
        {"the write ends with a protocol error", LIBUSB_TRANSFER_ERROR, 0},
        {"the write is refused with an I/O error", 0, LIBUSB_ERROR_IO},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        backend->state->device.emplace();
        backend->state->device->onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction,
                                               const QByteArray&) {
            if (code == 0x100D)
                d.awaitObject(transaction, 1024 * 1024);
            else
                d.answerOK(transaction);
        };
        auto transport = open();
        transport->write(command(0x100D, 9), 60s);
        const QByteArray object =
            testing::FakeMTPDevice::container(2, 0x100D, 9, QByteArray(1024 * 1024 - 12, 'u'));
        transport->write(object.left(64 * 1024), 300s);
        backend->state->change([&row](testing::FakeMTPDevice& d) {
            d.failNextWrite = row.failNextWrite;
            d.refuseNextWrite = row.refuseNextWrite;
            // The probe of the failure is answered; the recovery's first request finds the device gone.
            d.controlsBeforeUnplug = 1;
        });
        const MTPProtocolError error =
            failure([&] { transport->write(object.mid(64 * 1024, 64 * 1024), 300s); });
        EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::disconnected)
            << error.englishDescription().toStdString();
        EXPECT_EQ(inLanguage("en", [&] { return error.errorDescription(); }).toStdString(),
                  "The device disconnected. Reconnect the cable and start MTP again.");
        EXPECT_EQ(inLanguage("ru", [&] { return error.errorDescription(); }).toStdString(),
                  "Устройство отключилось. Переподключите кабель и снова запустите MTP.");
        const auto probes = controls(0x00);
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_EQ(probes[0].result, 2) << "the device still answered the probe";
        const auto cancels = controls(0x64);
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(cancels[0].result, LIBUSB_ERROR_NO_DEVICE) << "the recovery found it gone";
        EXPECT_EQ(failure([&] { transport->write(command(0x1002, 10), 60s); }).errorCase(),
                  MTPProtocolError::Case::disconnected);
        transport->close();
    }
}

} // namespace
} // namespace kestrune
