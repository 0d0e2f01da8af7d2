/*
 * Checks how errors become connection issues: the texts and release flag for each kind of error,
 * the identity of repeated issues, and the translations. The first two tests compare English texts
 * and rely on the interface language being English when they start. The last test swaps in its own
 * settings store and has to put English back, because the store is shared by the whole process.
 */
#include "base/errors.h"
#include "base/localization.h"
#include "base/settings_store.h"
#include "connection/connection_issue.h"
#include "connection/connection_test_support.h"
#include "mtp/mtp_protocol_error.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace kestrune::testing {
namespace {

// Runs a table of errors through the exception_ptr overload, which covers the rethrow, the
// protocol cases and both fallbacks in one path.
TEST(ConnectionIssue, EachErrorGivesItsTitleMessageAndReleaseFlag) {
    // Spelled out in full rather than taken from the code under test, so a change of wording there
    // has to be repeated here.
    const QString busyMessage = QStringLiteral(
        "Another app or a desktop MTP service is using this device. Unmount or eject it in your file manager "
        "(GNOME Files, Dolphin), close other MTP apps, then try again. Kestrune can take the interface over "
        "only from a kernel driver; it never stops other programs.");
    const QString releaseMessage = QStringLiteral("Kestrune could not take the USB interface from its kernel "
                                                  "driver. Close other device apps, reconnect "
                                                  "the cable, and try again.");
    // Kept in a variable because the table needs it twice: as the error thrown and as the source
    // of the expected message.
    const MTPProtocolError permission = MTPProtocolError::transport(
        QStringLiteral("Kestrune may not open this USB device. Install the udev rule 70-kestrune.rules."));

    struct Case {
        const char* name;
        std::exception_ptr error;
        QString title;
        QString message;
        bool canRequestInterfaceRelease;
    };
    // The busy and release rows carry a text of their own, which must not show up in the issue.
    // The cancelled rows prove that a cancellation gets no special title here. The last row holds
    // an int, so it passes by the std::exception handler and lands in the catch-all one.
    const Case cases[] = {
        {"busy, whatever its text",
         std::make_exception_ptr(MTPProtocolError::interfaceBusy(QStringLiteral("gvfsd-mtp"))),
         QStringLiteral("USB Interface Is Busy"), busyMessage, true},
        {"release failed",
         std::make_exception_ptr(MTPProtocolError::interfaceReleaseFailed(QStringLiteral("EBUSY"))),
         QStringLiteral("Could Not Take USB Control"), releaseMessage, false},
        {"disconnected", std::make_exception_ptr(MTPProtocolError::disconnected()),
         QStringLiteral("Device Disconnected"), MTPProtocolError::disconnected().errorDescription(), false},
        {"no udev rule keeps the transport's text", std::make_exception_ptr(permission),
         QStringLiteral("Could Not Connect"), permission.errorDescription(), false},
        {"cancelled protocol error", std::make_exception_ptr(MTPProtocolError::cancelled()),
         QStringLiteral("Could Not Connect"), MTPProtocolError::cancelled().errorDescription(), false},
        {"cancellation error", std::make_exception_ptr(CancellationError{}),
         QStringLiteral("Could Not Connect"), CancellationError{}.errorDescription(), false},
        {"another error", std::make_exception_ptr(std::runtime_error("socket vanished")),
         QStringLiteral("Could Not Connect"), QStringLiteral("socket vanished"), false},
        {"not an exception", std::make_exception_ptr(42), QStringLiteral("Could Not Connect"),
         QStringLiteral("An unknown error occurred."), false},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure message, since all rows fail at the same lines.
        SCOPED_TRACE(c.name);
        const ConnectionIssue issue = ConnectionIssue::from(c.error);
        EXPECT_EQ(issue.title, c.title);
        EXPECT_EQ(issue.message, c.message);
        EXPECT_EQ(issue.canRequestInterfaceRelease, c.canRequestInterfaceRelease);
        EXPECT_FALSE(issue.id.isNull());
    }
}

// Pins the difference between the two comparisons: equality includes the id, while presentsSameAs
// leaves it out.
TEST(ConnectionIssue, OneErrorTwiceGivesTwoIssuesThatPresentAlike) {
    const MTPProtocolError error = MTPProtocolError::interfaceBusy(QStringLiteral("held"));
    const ConnectionIssue first = ConnectionIssue::from(error);
    const ConnectionIssue second = ConnectionIssue::from(error);
    EXPECT_NE(first, second);
    EXPECT_NE(first.id, second.id);
    EXPECT_TRUE(first.presentsSameAs(second));
    // Title, message and flag all differ here, so this shows only that unlike issues are told
    // apart, not which field decides.
    EXPECT_FALSE(first.presentsSameAs(ConnectionIssue::from(MTPProtocolError::disconnected())));
}

// One store stays installed for all languages and only its value changes, so a text cached from an
// earlier pass would fail the next one.
TEST(ConnectionIssue, TextsFollowTheInterfaceLanguage) {
    auto store = SettingsStore::inMemory();
    setInterfaceSettingsStore(store);
    struct Case {
        const char* language;
        QString busyTitle;
        QString releaseTitle;
    };
    const Case cases[] = {
        {"ru", QStringLiteral("Интерфейс USB занят"), QStringLiteral("Не удалось получить управление USB")},
        {"es", QStringLiteral("La interfaz USB está ocupada"),
         QStringLiteral("No se pudo tomar el control USB")},
        {"pt-BR", QStringLiteral("A interface USB está ocupada"),
         QStringLiteral("Não foi possível assumir o controle USB")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // This has to come before the issues are made, because their texts are looked up at that
        // moment and stay fixed afterwards.
        store->setValue(QStringLiteral("language"), QString::fromUtf8(c.language));
        const ConnectionIssue busy =
            ConnectionIssue::from(MTPProtocolError::interfaceBusy(QStringLiteral("held")));
        EXPECT_EQ(busy.title, c.busyTitle);
        // Messages are only checked for not being the English text; the exact translation is
        // pinned for the two titles alone.
        EXPECT_FALSE(busy.message.startsWith(QStringLiteral("Another app")));
        const ConnectionIssue release =
            ConnectionIssue::from(MTPProtocolError::interfaceReleaseFailed(QStringLiteral("EBUSY")));
        EXPECT_EQ(release.title, c.releaseTitle);
        EXPECT_FALSE(release.message.startsWith(QStringLiteral("Kestrune could not")));
        EXPECT_NE(ConnectionIssue::from(MTPProtocolError::disconnected()).title,
                  QStringLiteral("Device Disconnected"));
        EXPECT_NE(ConnectionIssue::from(std::runtime_error("x")).title, QStringLiteral("Could Not Connect"));
    }
    // The expectations above do not leave the test when they fail, so this line is still reached
    // and later tests get English again.
    useEnglishInterface();
}

} // namespace
} // namespace kestrune::testing
