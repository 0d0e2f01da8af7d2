#include "base/date_text.h"
#include "base/hex_text.h"

#include <QCryptographicHash>
#include <QLocale>
#include <gtest/gtest.h>

using namespace kestrune;

TEST(DateText, NoDateIsAnEmDashAndADateUsesTheUsersShortForm) {
    EXPECT_EQ(DateText::string(std::nullopt), QStringLiteral("\u2014"));
    const QDateTime date = QDateTime::fromString(QStringLiteral("2026-12-10T22:25:28Z"), Qt::ISODate);
    EXPECT_EQ(DateText::string(date), QLocale::system().toString(date.toLocalTime(), QLocale::ShortFormat));
}

TEST(LowercaseHexString, TwoLowerCaseDigitsPerByte) {
    EXPECT_EQ(lowercaseHexString(QByteArray::fromHex("0aff00")), QStringLiteral("0aff00"));
    const QByteArray digest = QCryptographicHash::hash("abc", QCryptographicHash::Sha256);
    EXPECT_EQ(lowercaseHexString(digest),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}
