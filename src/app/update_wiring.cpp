#include "app/update_wiring.h"

#include "updates/update_model.h"

#include <QPointer>
#include <QTimer>

namespace kestrune {

void scheduleStartupUpdateCheck(UpdateModel& updates, const AppConfiguration& configuration,
                                bool allowExternalEffects) {
    if (!configuration.isExternal() || !allowExternalEffects)
        return;
    QTimer::singleShot(0, &updates, [model = QPointer<UpdateModel>(&updates)] {
        if (model)
            model->checkForUpdates(/*offerDownload=*/true);
    });
}

} // namespace kestrune
