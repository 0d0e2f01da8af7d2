#pragma once

#include "mtp/mtp_object.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrune {

// Listings in the file manager's order (base/name_collation.h): folders (format 0x3001) first,
// then by name; equal names keep their order.
void sortInFileManagerOrder(QList<MTPObject>& objects);
// Names alone in that order, equal names keeping their order.
void sortInFileManagerOrder(QStringList& names);

} // namespace kestrune
