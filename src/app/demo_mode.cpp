#include "app/demo_mode.h"

#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"

namespace kestrune {

std::optional<DemoGameLibrary> loadDemo(AppModel& model, DeviceSessionController& controller,
                                        BrowserViewModel& browser, const QProcessEnvironment& environment,
                                        const QDateTime& now) {
    if (!model.isDemoMode())
        return std::nullopt;
    // The controller has no session and no attempt in demo mode, so it publishes the picture as
    // its own; the model then follows it as it follows a real connection (connected, ready).
    controller.injectPresentationSnapshot(demoDevice(), demoDeviceInfo(), demoProfile, demoStorages());
    model.applyConnectionSnapshot(controller.snapshot(), std::nullopt);
    DemoGameLibrary library = demoGameLibrary(now);
    browser.publishListingDirectly(BrowserLocation{1, {}}, BrowserState::Origin::storage,
                                   demoRootObjects(1, now));
    if (environment.value(QStringLiteral("KESTRUNE_DEMO_DOCTOR")) == QLatin1String("1"))
        model.setDeviceDoctorPresented(true);
    return library;
}

BrowserCommands::DemoFolderObjects demoBrowserListing(std::function<QDateTime()> clock) {
    if (!clock)
        clock = [] { return QDateTime::currentDateTimeUtc(); };
    return [clock = std::move(clock)](quint32 parentID, quint32 storageID) {
        return demoListing(parentID, storageID, clock());
    };
}

} // namespace kestrune
