/*
 * Tests the JSON form of path components and the rule that pairs a local file with a device
 * object. Both parts are table-driven where inputs are refused, so a new edge case is usually one
 * more row.
 */
#include "mtp/remote_file_metadata.h"
#include "mtp/remote_path_component.h"

#include <gtest/gtest.h>

using namespace kestrune;

TEST(RemotePathComponent, EncodesAndDecodesJson) {
    const RemotePathComponent component{42, QString::fromUtf8("Сохранения")};
    const Json encoded = component;
    EXPECT_EQ(encoded.dump(), "{\"id\":42,\"name\":\"Сохранения\"}");
    EXPECT_EQ(encoded.get<RemotePathComponent>(), component);
    // The largest 32-bit id and an empty name are both valid; 4294967296 is refused in the next
    // test.
    EXPECT_EQ(json::readRemotePathComponent(json::parse(R"({"id":4294967295,"name":""})"),
                                            QStringLiteral("path[0]")),
              (RemotePathComponent{0xFFFFFFFF, QString()}));
}

TEST(RemotePathComponent, BadJsonIsATypedDecodingErrorWithItsCodingPath) {
    using Case = JSONDecodingError::Case;
    // One malformed document, with the error kind and the full coding path it must produce.
    struct Bad {
        const char* text;
        Case errorCase;
        const char* codingPath;
    };
    // Values that would wrap or truncate into another handle are refused, never read as one.
    const Bad cases[] = {
        {R"({"name":"x"})", Case::keyNotFound, "path[3].id"},
        {R"({"id":1})", Case::keyNotFound, "path[3].name"},
        {R"({"id":null,"name":"x"})", Case::valueNotFound, "path[3].id"},
        {R"({"id":"1","name":"x"})", Case::typeMismatch, "path[3].id"},
        {R"({"id":-1,"name":"x"})", Case::typeMismatch, "path[3].id"},
        {R"({"id":4294967296,"name":"x"})", Case::typeMismatch, "path[3].id"},
        {R"({"id":1.5,"name":"x"})", Case::typeMismatch, "path[3].id"},
        {R"({"id":1,"name":5})", Case::typeMismatch, "path[3].name"},
        {R"([1,"x"])", Case::typeMismatch, "path[3]"},
    };
    for (const Bad& bad : cases) {
        // Both through the reader and through nlohmann's get<>(), and for documents parsed by
        // either parser: no nlohmann exception comes out.
        for (const Json& document : {json::parse(QByteArray(bad.text)), Json::parse(bad.text)}) {
            // Reaching ADD_FAILURE means the document was accepted. An exception of another type
            // is not caught here and fails the test too.
            try {
                json::readRemotePathComponent(document, QStringLiteral("path[3]"));
                ADD_FAILURE() << "decoded " << bad.text;
            } catch (const JSONDecodingError& error) {
                EXPECT_EQ(error.errorCase(), bad.errorCase) << bad.text;
                EXPECT_EQ(error.codingPath(), QString::fromLatin1(bad.codingPath)) << bad.text;
            }
            // get<>() takes no coding path, so only the error type is checked on this route.
            EXPECT_THROW(document.get<RemotePathComponent>(), JSONDecodingError) << bad.text;
        }
    }
}

TEST(RemoteFileMetadata, MatchesEqualSizesWithinTwoSeconds) {
    // A fixed UTC instant keeps the differences independent of the machine's time zone.
    const QDateTime t(QDate(2024, 3, 15), QTime(14, 25, 30), Qt::UTC);
    struct Case {
        qint64 localSize;
        std::optional<QDateTime> local;
        quint64 remoteSize;
        std::optional<QDateTime> remote;
        bool matches;
    };
    // The limit is inclusive and works in both directions: 2000 ms matches, 2001 ms does not. In
    // the row with size -1 the remote size equals -1 cast to quint64, so only the sign check can
    // refuse it.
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
