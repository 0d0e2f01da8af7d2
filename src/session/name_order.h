#pragma once

#include "mtp/mtp_object.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QList>
#include <QString>

namespace kestrune {

// The order in which the file manager lists names: case-insensitive, runs of digits compared by
// value, in the user's locale. Names are compared in NFC, so composed and decomposed forms of one
// name sort alike.
class FileManagerOrder {
public:
    FileManagerOrder();
    QCollatorSortKey sortKey(const QString& name) const;
    // True when a sorts before b.
    bool operator()(const QString& a, const QString& b) const;

private:
    QCollator collator_;
};

// Folders (format 0x3001) first, then by name in the file manager's order; equal names keep their
// order.
void sortInFileManagerOrder(QList<MTPObject>& objects);
// Names alone in the file manager's order, equal names keeping their order.
void sortInFileManagerOrder(QStringList& names);

} // namespace kestrune
