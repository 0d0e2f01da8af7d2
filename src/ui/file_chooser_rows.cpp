#include "ui/file_chooser_rows.h"

#include "base/date_text.h"
#include "base/localization.h"
#include "base/transfer_estimate_text.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <algorithm>

namespace kestrune {

namespace {

// The columns of Qt's file system model.
enum Column { size = 1, kind = 2, modified = 3 };

} // namespace

QVariant FileChooserRows::data(const QModelIndex& index, int role) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || !index.isValid())
        return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    switch (index.column()) {
    case size:
        // Qt leaves a folder's size empty, as it is not known.
        if (files->isDir(source))
            return QString();
        return TransferEstimateText::byteCount(quint64(std::max<qint64>(0, files->size(source))),
                                               AppLanguage::current().locale());
    case kind:
        // Files keep Qt's name for their kind, which follows the default locale.
        if (files->isDir(source))
            return localized("Folder");
        break;
    case modified: {
        // Empty until Qt has read the file, as Qt's own row is.
        const QDateTime date = files->lastModified(source);
        return date.isValid() ? DateText::string(date) : QString();
    }
    default:
        break;
    }
    return QIdentityProxyModel::data(index, role);
}

void writeRowsInInterfaceLanguage(QFileDialog& dialog) {
    dialog.setProxyModel(new FileChooserRows(&dialog));
}

} // namespace kestrune
