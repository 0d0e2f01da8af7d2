// Writes one moment as the file list dates it, in every interface language, as a launch in the
// environment it was started in does: a process reads its locale (LC_ALL, LANG, LANGUAGE ...) once,
// so the localisation tests start this for each locale they try. One line per language:
// "<language><TAB><language shown><TAB><date text>".
#include "base/date_text.h"
#include "base/localization.h"
#include "base/settings_store.h"

#include <QDateTime>
#include <cstdio>

using namespace kestrune;

int main() {
    // Not the test harness: the user's locale is the process's own. The settings stay in memory.
    const std::shared_ptr<SettingsStore> settings = SettingsStore::inMemory();
    setInterfaceSettingsStore(settings);
    const QDateTime moment(QDate(2026, 12, 14), QTime(16, 1), Qt::LocalTime);
    for (const AppLanguage language : AppLanguage::allCases()) {
        settings->setValue(QStringLiteral("language"), language.rawValue());
        const QString line = language.rawValue() + QLatin1Char('\t') +
                             AppLanguage::current().resolved().rawValue() + QLatin1Char('\t') +
                             DateText::string(moment);
        std::printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}
