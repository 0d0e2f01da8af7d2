/*
 * Builds the collator for file names and compares names through it, directly or by sort key; both
 * ways normalize first, so they agree.
 */
#include "base/name_collation.h"

#include <QLocale>

namespace kestrune {

QCollator nameCollator() {
    // The default locale is read on each call; a collator made earlier keeps the locale it was
    // built with.
    const QLocale locale;
    QCollator collator(locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                       : locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

int compareNames(const QCollator& collator, const QString& a, const QString& b) {
    return collator.compare(a.normalized(QString::NormalizationForm_C),
                            b.normalized(QString::NormalizationForm_C));
}

QCollatorSortKey nameSortKey(const QCollator& collator, const QString& name) {
    return collator.sortKey(name.normalized(QString::NormalizationForm_C));
}

} // namespace kestrune
