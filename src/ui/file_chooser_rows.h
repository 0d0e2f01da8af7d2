#pragma once

#include <QIdentityProxyModel>

class QFileDialog;

namespace kestrune {

// The rows of Qt's own file dialog in the interface language. Qt writes a row's size and date in
// the system's locale whatever the application chose, and names a folder's kind through a table its
// translations lack; this writes those three columns as the rest of the application does (the
// interface language's locale and units, one date style) and leaves every other part of a row to
// Qt.
class FileChooserRows : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// Gives a dialog those rows. Called before anything reaches into the dialog's views: their
// selection models are made anew with the model.
void writeRowsInInterfaceLanguage(QFileDialog& dialog);

} // namespace kestrune
