#pragma once

#include <QIdentityProxyModel>
#include <QSize>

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

// Gives a dialog those rows, in columns as wide as what they show. Called before anything reaches
// into the dialog's views: their selection models are made anew with the model.
void writeRowsInInterfaceLanguage(QFileDialog& dialog);

// The detail view's columns sized to their texts at the dialog's font: size, kind and date each as
// wide as its widest cell or its header, the name taking the rest but never less than
// nameColumnMinimum(); where the view is narrower than that, it scrolls sideways. Qt's own widths
// are measured on English samples ("128.88 GB", "10/29/81 02:02PM"), which cut longer words and
// dates of other languages, and restored from the widths a previous dialog was left with, whatever
// its font.
void sizeColumnsToContents(QFileDialog& dialog);
// The least width of the name column: its icon and some 20 characters.
int nameColumnMinimum(const QFileDialog& dialog);
// Widens the dialog as it is shown, within `room`, until its detail view holds the name column at
// its least width beside the other columns at the width their titles and usual texts need.
void widenForColumns(QFileDialog& dialog, QSize room);

} // namespace kestrune
