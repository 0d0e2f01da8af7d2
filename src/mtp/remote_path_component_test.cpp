#include "mtp/remote_file_metadata.h"
#include "mtp/remote_path_component.h"

#include <gtest/gtest.h>

using namespace kestrune;
using nlohmann::json;

TEST(RemotePathComponent, EncodesAndDecodesJson) {
    const RemotePathComponent component{42, QString::fromUtf8("Сохранения")};
    const json encoded = component;
    EXPECT_EQ(encoded.dump(), "{\"id\":42,\"name\":\"Сохранения\"}");
    EXPECT_EQ(encoded.get<RemotePathComponent>(), component);

    EXPECT_EQ(json::parse(R"({"id":4294967295,"name":""})").get<RemotePathComponent>(),
              (RemotePathComponent{0xFFFFFFFF, QString()}));

    EXPECT_THROW(json::parse(R"({"name":"x"})").get<RemotePathComponent>(), json::out_of_range);
    EXPECT_THROW(json::parse(R"({"id":1})").get<RemotePathComponent>(), json::out_of_range);
    // Values that would wrap or truncate into another handle are type errors, not other handles.
    for (const char* text :
         {R"({"id":"1","name":"x"})", R"({"id":-1,"name":"x"})", R"({"id":4294967296,"name":"x"})",
          R"({"id":1.5,"name":"x"})", R"({"id":1,"name":5})", R"({"id":null,"name":"x"})"})
        EXPECT_THROW(json::parse(text).get<RemotePathComponent>(), json::type_error) << text;
}

TEST(RemoteFileMetadata, MatchesEqualSizesWithinTwoSeconds) {
    const QDateTime t(QDate(2024, 3, 15), QTime(14, 25, 30), Qt::UTC);
    struct Case {
        qint64 localSize;
        std::optional<QDateTime> local;
        quint64 remoteSize;
        std::optional<QDateTime> remote;
        bool matches;
    };
    const Case cases[] = {
        {10, t, 10, t.addMSecs(1500), true},       {10, t, 10, t.addMSecs(2000), true},
        {10, t.addMSecs(2000), 10, t, true},       {10, t, 10, t.addMSecs(2001), false},
        {10, t, 10, t.addMSecs(-2500), false},     {10, t, 11, t, false},
        {10, t, 10, std::nullopt, false},          {10, std::nullopt, 10, std::nullopt, false},
        {-1, t, 0xFFFFFFFFFFFFFFFFull, t, false},  {0, t, 0, t, true},
        {10, QDateTime(), 10, t, false}, // an invalid date is no date
        {10, QDateTime(), 10, QDateTime(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteFileMetadata::matches(c.localSize, c.local, c.remoteSize, c.remote), c.matches)
            << c.localSize << " " << c.remoteSize;
}
