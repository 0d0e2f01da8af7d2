#include "app/update_wiring.h"

#include "updates/update_model.h"

#include <QPointer>
#include <QTimer>

namespace kestrune {

void scheduleStartupUpdateCheck(UpdateModel& updates, const AppConfiguration& configuration,
                                bool allowExternalEffects) {
    // Simulator, demo and test launches are isolated trials: they never reach the network on their
    // own, and a modal offer at their start would stand in the way of what they are for. The About
    // page says that such a launch checks when asked.
    const bool checks = configuration.isExternal() && allowExternalEffects;
    updates.setChecksAtStart(checks);
    if (!checks)
        return;
    QTimer::singleShot(0, &updates, [model = QPointer<UpdateModel>(&updates)] {
        if (model)
            model->checkForUpdates(/*offerDownload=*/true);
    });
}

} // namespace kestrune
