#include "base/date_text.h"
#include "base/hex_text.h"
#include "base/localization.h"
#include "base/settings_store.h"

#include <QCryptographicHash>
#include <QLocale>
#include <gtest/gtest.h>

using namespace kestrune;

TEST(DateText, NoDateIsAnEmDashAndADateUsesTheShortFormOfTheInterfaceLanguage) {
    const std::shared_ptr<SettingsStore> settings = SettingsStore::inMemory();
    setInterfaceSettingsStore(settings);
    EXPECT_EQ(DateText::string(std::nullopt), QStringLiteral("\u2014"));
    const QDateTime date = QDateTime::fromString(QStringLiteral("2026-12-10T22:25:28Z"), Qt::ISODate);
    // The system's language writes in the user's locale (a fixed one in tests).
    EXPECT_EQ(DateText::string(date),
              AppLanguage(AppLanguage::system).locale().toString(date.toLocalTime(), QLocale::ShortFormat));
    const QString english = QLocale(QStringLiteral("en")).toString(date.toLocalTime(), QLocale::ShortFormat);
    for (const char* language : {"ru", "es", "pt-BR"}) {
        settings->setValue(QStringLiteral("language"), QString::fromLatin1(language));
        const QString shown = DateText::string(date);
        EXPECT_EQ(shown,
                  QLocale(QString::fromLatin1(language)).toString(date.toLocalTime(), QLocale::ShortFormat))
            << language;
        EXPECT_NE(shown, english) << language;
    }
    setInterfaceSettingsStore(nullptr);
}

TEST(LowercaseHexString, TwoLowerCaseDigitsPerByte) {
    EXPECT_EQ(lowercaseHexString(QByteArray::fromHex("0aff00")), QStringLiteral("0aff00"));
    const QByteArray digest = QCryptographicHash::hash("abc", QCryptographicHash::Sha256);
    EXPECT_EQ(lowercaseHexString(digest),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}
