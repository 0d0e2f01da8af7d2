#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"

#include <functional>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

QString malformedText(const std::function<void()>& read) {
    try {
        read();
    } catch (const MTPProtocolError& error) {
        EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::malformedData);
        return error.text();
    }
    return QStringLiteral("<no error>");
}

QByteArray utf16(const QString& text) {
    QByteArray bytes;
    for (const QChar unit : text)
        appendUInt16(bytes, unit.unicode());
    return bytes;
}

} // namespace

TEST(MTPByteReader, FixedWidthReadsAreLittleEndianAndBounded) {
    MTPByteReader reader(QByteArray::fromHex("78563412 ab cdef 0123456789abcdef"));
    EXPECT_EQ(reader.readUInt32(), 0x12345678u);
    EXPECT_EQ(reader.offset(), 4);
    EXPECT_EQ(reader.readUInt8(), 0xAB);
    EXPECT_EQ(reader.readUInt16(), 0xEFCD);
    EXPECT_EQ(reader.readUInt64(), 0xEFCDAB8967452301ull);
    EXPECT_EQ(reader.remaining(), 0);

    struct Short {
        qsizetype size;
        std::function<void(MTPByteReader&)> read;
        const char* text;
    };
    const Short shorts[] = {
        {0, [](MTPByteReader& r) { r.readUInt8(); }, "missing UInt8"},
        {1, [](MTPByteReader& r) { r.readUInt16(); }, "missing UInt16"},
        {3, [](MTPByteReader& r) { r.readUInt32(); }, "missing UInt32"},
        {0, [](MTPByteReader& r) { r.readUInt32(); }, "missing UInt32"},
        {7, [](MTPByteReader& r) { r.readUInt64(); }, "missing UInt64"},
    };
    for (const Short& c : shorts) {
        MTPByteReader reader(QByteArray(c.size, '\x01'));
        EXPECT_EQ(malformedText([&] { c.read(reader); }), QString::fromLatin1(c.text)) << c.size;
    }
}

TEST(MTPByteReader, ArrayCountsAreCheckedAgainstTheBytesLeft) {
    MTPByteReader three(QByteArray::fromHex("03000000 0100 0200 0300"));
    EXPECT_EQ(three.readUInt16Array(), (QList<quint16>{1, 2, 3}));
    EXPECT_EQ(MTPByteReader(QByteArray::fromHex("00000000")).readUInt16Array(), QList<quint16>{});
    EXPECT_EQ(MTPByteReader(QByteArray::fromHex("02000000 01000000 02000000")).readUInt32Array(),
              (QList<quint32>{1, 2}));

    EXPECT_EQ(malformedText(
                  [] { MTPByteReader(QByteArray::fromHex("04000000 0100 0200 0300")).readUInt16Array(); }),
              QStringLiteral("invalid UInt16 array"));
    EXPECT_EQ(
        malformedText([] { MTPByteReader(QByteArray::fromHex("02000000 01000000 0200")).readUInt32Array(); }),
        QStringLiteral("invalid UInt32 array"));
    // A hostile count near 2^32 must fail before any storage is reserved for it.
    EXPECT_EQ(malformedText([] { MTPByteReader(QByteArray::fromHex("ffffffff 0100")).readUInt16Array(); }),
              QStringLiteral("invalid UInt16 array"));
    EXPECT_EQ(malformedText([] { MTPByteReader(QByteArray::fromHex("ffffffff")).readUInt32Array(); }),
              QStringLiteral("invalid UInt32 array"));
    EXPECT_EQ(malformedText([] { MTPByteReader(QByteArray::fromHex("0100")).readUInt16Array(); }),
              QStringLiteral("missing UInt32"));
}

TEST(MTPByteReader, ReadsPTPStrings) {
    struct Case {
        QByteArray bytes;
        QString text;
        qsizetype consumed;
    };
    const Case cases[] = {
        {QByteArray::fromHex("00 4100"), QString(), 1},
        {QByteArray::fromHex("01 0000"), QString(), 3},
        {QByteArray::fromHex("03 4100 4200 0000"), QStringLiteral("AB"), 7},
        {QByteArray::fromHex("02 4100 7a7a"), QStringLiteral("A"), 5}, // the terminator is not examined
        {QByteArray::fromHex("03 0000 4100 0000"), QString(QChar(0)) + u'A', 7},
        {QByteArray::fromHex("03 3dd8 00de 0000"), QString::fromUtf8("😀"), 7}, // a surrogate pair
        {QByteArray::fromHex("ff") + utf16(QString(254, u'x')) + QByteArray(2, 0), QString(254, u'x'), 511},
    };
    for (const Case& c : cases) {
        MTPByteReader reader(c.bytes);
        EXPECT_EQ(reader.readPTPString(), c.text) << c.bytes.toHex().toStdString();
        EXPECT_EQ(reader.offset(), c.consumed);
    }

    const std::pair<QByteArray, const char*> failures[] = {
        {QByteArray(), "missing UInt8"},
        {QByteArray::fromHex("03 4100 4200"), "truncated PTP string"},
        {QByteArray::fromHex("ff") + QByteArray(509, 'a'), "truncated PTP string"},
        {QByteArray::fromHex("02 3dd8 0000"), "invalid UTF-16 string"},      // lone high surrogate
        {QByteArray::fromHex("02 00de 0000"), "invalid UTF-16 string"},      // lone low surrogate
        {QByteArray::fromHex("03 3dd8 4100 0000"), "invalid UTF-16 string"}, // high surrogate then a letter
        {QByteArray::fromHex("03 00de 3dd8 0000"), "invalid UTF-16 string"}, // pair in the wrong order
        // A high surrogate whose partner is the terminator is still unpaired.
        {QByteArray::fromHex("02 3dd8 00de"), "invalid UTF-16 string"},
    };
    for (const auto& [bytes, text] : failures)
        EXPECT_EQ(malformedText([&] { MTPByteReader(bytes).readPTPString(); }), QString::fromLatin1(text))
            << bytes.toHex().toStdString();
}

// The units are the text: no byte-order mark is honoured, and validity is judged on what is kept.
TEST(MTPByteReader, PTPStringsKeepTheirUnitsAsSent) {
    const std::pair<QByteArray, QString> kept[] = {
        // A first U+FEFF stays.
        {QByteArray::fromHex("03 fffe 4100 0000"), QStringView(u"\uFEFFA").toString()},
        {QByteArray::fromHex("04 fffe fffe 4100 0000"), QStringView(u"\uFEFF\uFEFFA").toString()},
        {QByteArray::fromHex("02 fffe 0000"), QStringView(u"\uFEFF").toString()},
        // A first U+FFFE swaps nothing, so Ø cannot become a surrogate.
        {QByteArray::fromHex("03 feff 4100 0000"), QStringView(u"\uFFFEA").toString()},
        {QByteArray::fromHex("03 feff d800 0000"), QStringView(u"\uFFFE\u00D8").toString()},
    };
    for (const auto& [bytes, text] : kept) {
        MTPByteReader reader(bytes);
        EXPECT_EQ(reader.readPTPString(), text) << bytes.toHex().toStdString();
        EXPECT_EQ(reader.offset(), bytes.size());
        // Written back, the same bytes.
        QByteArray written;
        appendPTPString(written, text);
        EXPECT_EQ(written, bytes);
    }

    const QByteArray refused[] = {
        QByteArray::fromHex("03 fffe 3dd8 0000"),      // a lone surrogate after a first U+FEFF
        QByteArray::fromHex("03 feff 00de 0000"),      // or after a first U+FFFE
        QByteArray::fromHex("04 feff 3dd8 4100 0000"), // a high surrogate without its partner
    };
    for (const QByteArray& bytes : refused)
        EXPECT_EQ(malformedText([&] { MTPByteReader(bytes).readPTPString(); }),
                  QStringLiteral("invalid UTF-16 string"))
            << bytes.toHex().toStdString();
}

TEST(MTPByteReader, WritesPTPStrings) {
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("AB"), QByteArray::fromHex("03 4100 4200 0000")},
        {QString(), QByteArray::fromHex("00")},
        {QString::fromUtf8("a😀"), QByteArray::fromHex("04 6100 3dd8 00de 0000")},
    };
    for (const auto& [text, bytes] : cases) {
        QByteArray buffer("prefix");
        appendPTPString(buffer, text);
        EXPECT_EQ(buffer, "prefix" + bytes);
        EXPECT_EQ(MTPByteReader(bytes).readPTPString(), text);
    }

    QByteArray longest;
    appendPTPString(longest, QString(254, u'n'));
    EXPECT_EQ(longest.size(), 511);
    EXPECT_EQ(quint8(longest.at(0)), 255);

    const QString refused[] = {
        QString(255, u'n'),
        QString(253, u'n') + QString::fromUtf8("😀"), // 255 units: the emoji counts two
        QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
    };
    for (const QString& text : refused) {
        QByteArray buffer("keep");
        try {
            appendPTPString(buffer, text);
            ADD_FAILURE() << "accepted " << text.size() << " units";
        } catch (const MTPProtocolError& error) {
            EXPECT_EQ(
                error,
                MTPProtocolError::unsupported(QStringLiteral(
                    "The name exceeds the MTP limit of 254 UTF-16 units or contains a null character.")));
            EXPECT_EQ(
                error.errorDescription(),
                QStringLiteral(
                    "The name exceeds the MTP limit of 254 UTF-16 units or contains a null character."));
        }
        EXPECT_EQ(buffer, QByteArray("keep"));
    }
}
