#pragma once

#include "preview/preview_file_store.h"
#include "preview/preview_item.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrune {

class FileDialogs;

// Saving the shown preview's copy where the user chooses, and what the save control shows of it:
// idle, saving, saved, or the text of the last failure. The place is asked through the save
// dialog; what stands there is noted at once, and the copy (see PreviewFileStore) runs off the
// main thread; the save's end is always seen on a later turn than save() itself. Main thread.
class PreviewSaving : public QObject {
    Q_OBJECT

public:
    explicit PreviewSaving(FileDialogs& dialogs, QObject* parent = nullptr);

    bool isSaving() const { return isSaving_; }
    bool didSave() const { return didSave_; }
    const std::optional<QString>& saveError() const { return saveError_; }

    // Asks where to save the item that `currentItem` gives (asked again once the place is chosen,
    // as the shown file may have changed meanwhile). A dismissed dialog changes nothing.
    void save(const std::function<PreviewItem()>& currentItem);
    // The failure was acknowledged.
    void clearError();
    // Another item is shown.
    void reset();

signals:
    void changed();

private:
    static QCoro::Task<void> copy(QPointer<PreviewSaving> self, QString source, QString destination,
                                  PreviewFileStore::DestinationSnapshot expected, quint64 generation);

    FileDialogs& dialogs_;
    bool isSaving_ = false;
    bool didSave_ = false;
    std::optional<QString> saveError_;
    // Counts reset(), so a copy that ends knows whether its file is still the shown one.
    quint64 shownGeneration_ = 0;
};

} // namespace kestrune
