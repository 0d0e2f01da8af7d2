/*
 * Pins the wire format of MTP containers and what a protocol error tells the user. Containers are
 * compared byte for byte with hex text or with a header built by hand, then decoded again;
 * malformed input must raise an MTPProtocolError whose text is checked. The code tables are
 * checked by sample values and by totals over the whole 16-bit range. The error tests run mostly
 * from tables of cases, covering names, advice, retry, equality and translation. The language
 * tests install a process-wide settings store and must put back nullptr when done, because the
 * other tests expect English text.
 */
#include "base/file_system.h"
#include "base/localization.h"
#include "base/settings_store.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_container.h"
#include "mtp/mtp_protocol_error.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace kestrune;

namespace {

// Turns the exception from decode() into a value, so a test can compare it with operator==. When
// decode() returns normally, the failure is recorded and a disconnected error comes back merely
// because something must be returned; it equals no malformedData error, so the caller's comparison
// fails too. An exception of another type passes through to the test framework.
MTPProtocolError decodeError(const QByteArray& bytes) {
    try {
        MTPContainer::decode(bytes);
    } catch (const MTPProtocolError& error) {
        return error;
    }
    ADD_FAILURE() << "decoded without error";
    return MTPProtocolError::disconnected();
}

// Writes the 12 header bytes by hand, low byte first, without using the encoder under test. The
// length is written as given and never computed, so a test can declare a length that does not
// match the bytes. For example, header(20) gives 14 00 00 00, 03 00, 01 20, 07 00 00 00 and is
// still 12 bytes long.
QByteArray header(quint32 length, quint16 type = 3, quint16 code = 0x2001, quint32 transaction = 7) {
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes.append(char((length >> (8 * i)) & 0xFF));
    // The high byte needs no mask: a quint16 shifted right by 8 is at most 0xFF.
    bytes.append(char(type & 0xFF)).append(char(type >> 8));
    bytes.append(char(code & 0xFF)).append(char(code >> 8));
    for (int i = 0; i < 4; ++i)
        bytes.append(char((transaction >> (8 * i)) & 0xFF));
    return bytes;
}

} // namespace

TEST(MTPContainer, CommandLayoutIsLittleEndianWithTwelvePlusFourPerParameter) {
    // fromHex() skips the spaces, which here just separate length, type, code, transaction and
    // parameters. Without parameters the length is 12, or 0x0c.
    EXPECT_EQ(MTPContainer::command(0x1002, 1), QByteArray::fromHex("0c000000 0100 0210 01000000"));
    // Three parameters make 12 + 3 * 4 = 24 bytes, or 0x18. The zero in the middle must be kept as
    // a parameter in its own right; treating it as absent would shorten the container and shift
    // the last value.
    const QByteArray three = MTPContainer::command(0x1007, 0x01020304, {0xFFFF0001, 0, 0xFFFFFFFF});
    EXPECT_EQ(three, QByteArray::fromHex("18000000 0100 0710 04030201 0100ffff 00000000 ffffffff"));
    // Decoding the encoder's own output shows that both sides agree on byte order. The asymmetric
    // transaction 0x01020304 would come back as 0x04030201 if one side swapped it.
    const MTPContainer decoded = MTPContainer::decode(three);
    EXPECT_EQ(decoded.length, 24u);
    EXPECT_EQ(decoded.type, MTPContainerType::command);
    EXPECT_EQ(decoded.code, 0x1007);
    EXPECT_EQ(decoded.transactionID, 0x01020304u);
    EXPECT_EQ(decoded.parameters(), (QList<quint32>{0xFFFF0001, 0, 0xFFFFFFFF}));
    // A response shares the command layout and differs in its type, 3 instead of 1. One parameter
    // gives 16 bytes, or 0x10.
    EXPECT_EQ(MTPContainer::response(0x2001, 7, {5}),
              QByteArray::fromHex("10000000 0300 0120 07000000 05000000"));
}

// The length field is 32 bits wide and counts the header too, so it holds payload + 12 as long as
// that fits and 0xFFFFFFFF beyond. A wrapped value would declare a short container in front of a
// huge payload.
TEST(MTPContainer, DataHeaderLengthSaturatesWithoutWrapping) {
    struct Case {
        quint64 payloadLength;
        quint32 expectedLength;
    };
    // The rows step over the limit: 0xFFFFFFF2 + 12 is 0xFFFFFFFE and still exact, 0xFFFFFFF3 + 12
    // is exactly 0xFFFFFFFF, and 0xFFFFFFF4 + 12 would need a 33rd bit. In the row near the 64-bit
    // limit the plain sum would come out as 1, so the limit has to be tested without adding first.
    const Case cases[] = {
        {0, 12},
        {100, 112},
        {0xFFFFFFF2ull, 0xFFFFFFFE},
        {0xFFFFFFF3ull, 0xFFFFFFFF},
        {0xFFFFFFF4ull, 0xFFFFFFFF},
        {5'000'000'000ull, 0xFFFFFFFF},
        {0xFFFFFFFFFFFFFFF5ull, 0xFFFFFFFF}, // + 12 would wrap a 64-bit sum to a small number
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // dataHeader() gets the payload's length but not the payload, so lengths of several
        // gigabytes can be tested without allocating them.
        const QByteArray bytes = MTPContainer::dataHeader(0x100D, 9, c.payloadLength);
        ASSERT_EQ(bytes.size(), 12);
        EXPECT_EQ(bytes, header(c.expectedLength, 2, 0x100D, 9)) << c.payloadLength;
    }
    // data() puts the same header in front of the bytes themselves: 12 + 3 = 15.
    EXPECT_EQ(MTPContainer::data(0x100C, 2, QByteArray("abc")), header(15, 2, 0x100C, 2) + "abc");
}

TEST(MTPContainer, DecodeChecksTheDeclaredLength) {
    // A bare header is the smallest container that decodes; its empty payload means no parameters,
    // not an error.
    const MTPContainer empty = MTPContainer::decode(header(12));
    EXPECT_TRUE(empty.payload.isEmpty());
    EXPECT_TRUE(empty.parameters().isEmpty());

    // The marker for data longer than 32 bits takes everything after the header.
    const MTPContainer marked = MTPContainer::decode(header(0xFFFFFFFF, 2) + QByteArray(28, 'x'));
    // The length field keeps the marker as received. It is not replaced by the real size, 12 + 28
    // = 40, so code that needs the size must take it from the payload.
    EXPECT_EQ(marked.length, 0xFFFFFFFFu);
    EXPECT_EQ(marked.payload, QByteArray(28, 'x'));

    // Type is not checked here.
    EXPECT_EQ(MTPContainer::decode(header(12, 4)).type, 4);

    struct Case {
        QByteArray bytes;
        QString text;
    };
    // The rows also fix the order of the checks. Fewer than 12 bytes is reported first, then a
    // declared length below 12, then a mismatch with the bytes received: header(8) holds 12 bytes,
    // yet is called invalid rather than declared 8, received 12. Bytes left over are refused just
    // like missing ones. 0xFFFFFFFE is one below the marker and so counts as an ordinary length
    // that must match.
    const Case cases[] = {
        {header(12).first(11), QStringLiteral("shorter than the 12-byte header")},
        {QByteArray(), QStringLiteral("shorter than the 12-byte header")},
        {header(8), QStringLiteral("invalid container length")},
        {header(0), QStringLiteral("invalid container length")},
        {header(20) + QByteArray(4, 0), QStringLiteral("declared 20 bytes, received 16")},
        {header(12) + QByteArray(1, 0), QStringLiteral("declared 12 bytes, received 13")},
        {header(0xFFFFFFFE), QStringLiteral("declared 4294967294 bytes, received 12")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeError(c.bytes), MTPProtocolError::malformedData(c.text)) << c.text.toStdString();
}

// parameters() reads the payload in steps of four bytes. Six bytes, 01000000 and 0203, give the
// single value 1, and three bytes give an empty list; neither case throws. The payload is set
// directly, so decode() plays no part here.
TEST(MTPContainer, ParametersIgnoreATrailingPieceOfOneToThreeBytes) {
    MTPContainer container;
    container.payload = QByteArray::fromHex("010000000203");
    EXPECT_EQ(container.parameters(), QList<quint32>{1});
    container.payload = QByteArray::fromHex("010203");
    EXPECT_TRUE(container.parameters().isEmpty());
}

// A code outside the tables gives nullopt instead of an enum value with no name, so callers have
// to handle unknown codes from a device.
TEST(MTPCodes, RawValuesRoundTripAndUnknownCodesGiveNothing) {
    EXPECT_EQ(mtpOperation(0x1001), MTPOperation::getDeviceInfo);
    EXPECT_EQ(mtpOperation(0x9805), MTPOperation::getObjectPropList);
    EXPECT_EQ(mtpOperation(0x1006), std::nullopt);
    EXPECT_EQ(mtpOperation(0x1014), std::nullopt);
    EXPECT_EQ(rawValue(MTPOperation::getThumb), 0x100A);
    EXPECT_EQ(mtpResponse(0x201E), MTPResponse::sessionAlreadyOpen);
    EXPECT_EQ(mtpResponse(0x2006), std::nullopt);
    int operations = 0;
    int responses = 0;
    // The counter is an int because a quint16 would wrap from 0xFFFF to 0 and the loop would never
    // end. Each has_value() adds 0 or 1. The totals catch a code that is added or lost without a
    // sample above, so a deliberate change to the tables has to change them too.
    for (int code = 0; code <= 0xFFFF; ++code) {
        operations += mtpOperation(quint16(code)).has_value();
        responses += mtpResponse(quint16(code)).has_value();
    }
    EXPECT_EQ(operations, 15);
    EXPECT_EQ(responses, 14);
}

TEST(MTPProtocolError, OperationAndResponseNames) {
    // Names say what the user was doing, so several codes may share one: 0x1007, 0x1008 and 0x9805
    // all read a folder. A code without a name falls back to 0x and four uppercase digits, padded
    // with zeros, as in 0x0000.
    const std::pair<quint16, const char*> operations[] = {
        {0x1001, "read device"},   {0x1002, "open connection"}, {0x1003, "0x1003"},
        {0x1004, "read storages"}, {0x1005, "read storages"},   {0x1007, "read folder"},
        {0x1008, "read folder"},   {0x1009, "download"},        {0x100A, "read preview"},
        {0x100B, "delete"},        {0x100C, "upload"},          {0x100D, "upload"},
        {0x9803, "0x9803"},        {0x9804, "rename"},          {0x9805, "read folder"},
        {0x0000, "0x0000"},        {0xABCD, "0xABCD"},
    };
    for (const auto& [code, name] : operations)
        EXPECT_EQ(MTPProtocolError::operationName(code), QString::fromUtf8(name)) << code;

    // A named response already carries its quotation marks, while a numeric fallback has none. The
    // sentence around it therefore adds no marks of its own: failed with “device is busy”, but
    // failed with 0x2002.
    const std::pair<quint16, const char*> responses[] = {
        {0x2001, "0x2001"},
        {0x2002, "0x2002"},
        {0x2003, "“MTP session is closed”"},
        {0x2004, "0x2004"},
        {0x2005, "“not supported by the device”"},
        {0x2008, "0x2008"},
        {0x2009, "“item no longer exists”"},
        {0x200C, "“not enough space”"},
        {0x200E, "“storage is read only”"},
        {0x200F, "“access denied”"},
        {0x2019, "“device is busy”"},
        {0x201A, "“folder is unavailable”"},
        {0x201D, "“invalid parameter”"},
        {0x201E, "“MTP session is already open”"},
        {0x2FFF, "0x2FFF"},
    };
    for (const auto& [code, name] : responses)
        EXPECT_EQ(MTPProtocolError::responseName(code), QString::fromUtf8(name)) << code;
}

TEST(MTPProtocolError, Descriptions) {
    struct Case {
        MTPProtocolError error;
        const char* description;
    };
    // The arguments of response() are the response code, then the operation code. Those of
    // unexpectedContainer() are the expected type, then the received one, and the sentence names
    // them the other way round: (2, 3) reads 0x0003 instead of 0x0002.
    const Case cases[] = {
        {MTPProtocolError::response(0x2019, 0x100D),
         "The upload operation failed with “device is busy”. Wait until the device has finished what it is "
         "doing, then try again."},
        {MTPProtocolError::response(0x2002, 0x1003),
         "The 0x1003 operation failed with 0x2002. Try again; if it keeps failing, disconnect and reconnect "
         "the device."},
        {MTPProtocolError::unexpectedContainer(2, 3), "Unexpected MTP container 0x0003 instead of 0x0002"},
        {MTPProtocolError::malformedData(QStringLiteral("missing UInt32")),
         "The device returned malformed MTP data: missing UInt32"},
        {MTPProtocolError::malformedData(QStringLiteral("declared %1 bytes, received %2"),
                                         {QStringLiteral("20"), QStringLiteral("16")}),
         "The device returned malformed MTP data: declared 20 bytes, received 16"},
        {MTPProtocolError::unsupported(QStringLiteral("Just this.")), "Just this."},
        {MTPProtocolError::interfaceBusy(QStringLiteral("held by x")),
         "The USB interface is busy: held by x"},
        {MTPProtocolError::interfaceReleaseFailed(QStringLiteral("no")),
         "Kestrune could not take control of the USB interface: no"},
        {MTPProtocolError::transport(QStringLiteral("pipe stalled")), "USB error: pipe stalled"},
        {MTPProtocolError::disconnected(),
         "The device disconnected. Reconnect the cable and start MTP again."},
        {MTPProtocolError::cancelled(), "Transfer cancelled."},
        // A value that itself looks like a placeholder stays as it is.
        {MTPProtocolError::transport(QStringLiteral("%1 and %2")), "USB error: %1 and %2"},
    };
    // The interface text equals the English one here because no other language is in force. what()
    // is compared as UTF-8 bytes, curly quotation marks included.
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), QString::fromUtf8(c.description));
        EXPECT_EQ(c.error.englishDescription(), QString::fromUtf8(c.description));
        EXPECT_STREQ(c.error.what(), c.description);
    }
    // These numbers and the domain are fixed values that a change to the list of cases must not
    // shift.
    EXPECT_EQ(MTPProtocolError::cancelled().errorCode(), 8);
    EXPECT_EQ(MTPProtocolError::malformedData(QString()).errorCode(), 0);
    EXPECT_EQ(MTPProtocolError::disconnected().errorDomain(), QStringLiteral("Kestrune.MTPProtocolError"));
}

// Each device answer says what failed and what the user can do; only answers that come back the
// same way whatever the user does forbid a retry (a full storage does not: space can be freed).
TEST(MTPProtocolError, DeviceAnswersSayWhatToDoAndWhetherARetryCanHelp) {
    // Shared ending for the rows in which a device rejects a name; the loop below appends it.
    const QString refusedName = "The device refused the name. Use a shorter name without the characters "
                                "\\ : * ? \" < > |, then try again.";
    // A description that ends in a space is unfinished and gets the refused-name advice. A
    // complete sentence must therefore not end in a space.
    struct Case {
        quint16 response;
        quint16 operation;
        const char* description;
        bool repeats;
    };
    // The advice depends on the response and the operation together. 0x201D blames the name for
    // rename and upload and forbids a retry, but for a download it suggests a refresh and allows
    // one. 0x2002 on 0x100C also suggests a simpler name, yet a retry stays allowed, because the
    // device gave no reason and the name is just a likely cause.
    const Case cases[] = {
        {0x201D, 0x9804, "The rename operation failed with “invalid parameter”. ", true},
        {0x201D, 0x100C, "The upload operation failed with “invalid parameter”. ", true},
        {0x201D, 0x1009,
         "The download operation failed with “invalid parameter”. Refresh the folder and try again.", false},
        {0x2002, 0x100C,
         "The upload operation failed with 0x2002. The device gave no reason; a name that is too long or "
         "that "
         "uses the characters \\ : * ? \" < > | often causes this. Use a shorter, simpler name, then try "
         "again.",
         false},
        {0x2002, 0x100B,
         "The delete operation failed with 0x2002. Try again; if it keeps failing, disconnect and reconnect "
         "the "
         "device.",
         false},
        {0x200C, 0x100D,
         "The upload operation failed with “not enough space”. Free some space on the device, then "
         "try again.",
         false},
        {0x200C, 0x100C,
         "The upload operation failed with “not enough space”. Free some space on the device, then "
         "try again.",
         false},
        {0x200E, 0x100C,
         "The upload operation failed with “storage is read only”. Nothing can be written to this "
         "storage. Choose another storage.",
         true},
        {0x201A, 0x1007,
         "The read folder operation failed with “folder is unavailable”. The folder was moved or "
         "deleted on the device. Go back to a folder that still exists and try again.",
         false},
        {0x2009, 0x9804,
         "The rename operation failed with “item no longer exists”. The item was moved or deleted "
         "on the device. Refresh the folder and try again.",
         false},
        {0x2003, 0x1007,
         "The read folder operation failed with “MTP session is closed”. Disconnect and reconnect "
         "the device, then try again.",
         false},
        {0x2005, 0x100B,
         "The delete operation failed with “not supported by the device”. The device does not "
         "offer this over MTP.",
         false},
        {0x200F, 0x100B,
         "The delete operation failed with “access denied”. The device does not allow this "
         "change.",
         false},
    };
    for (const Case& c : cases) {
        const MTPProtocolError error = MTPProtocolError::response(c.response, c.operation);
        QString expected = QString::fromUtf8(c.description);
        if (expected.endsWith(QLatin1Char(' ')))
            expected += refusedName;
        EXPECT_EQ(error.errorDescription(), expected) << c.response << " " << c.operation;
        EXPECT_EQ(error.certainlyRepeats(), c.repeats) << c.response << " " << c.operation;
    }
    // Errors that are not a device's answer leave a retry open, even an unsupported one with
    // arbitrary text.
    for (const MTPProtocolError& other : {MTPProtocolError::disconnected(), MTPProtocolError::cancelled(),
                                          MTPProtocolError::unsupported(QStringLiteral("x")),
                                          MTPProtocolError::transport(QStringLiteral("x"))})
        EXPECT_FALSE(other.certainlyRepeats()) << other.englishDescription().toStdString();
    // refusedName() shares its case and text with unsupported() but certainly repeats. The last
    // check shows that this difference counts in equality; otherwise two errors that need
    // different retry handling would compare equal.
    const MTPProtocolError refused = MTPProtocolError::refusedName(QStringLiteral("Bad name."));
    EXPECT_TRUE(refused.certainlyRepeats());
    EXPECT_EQ(refused.errorCase(), MTPProtocolError::Case::unsupported);
    EXPECT_EQ(refused.errorDescription(), QStringLiteral("Bad name."));
    EXPECT_FALSE(refused == MTPProtocolError::unsupported(QStringLiteral("Bad name.")));
}

// Both codes of a response count, and so does the case: transport and interfaceBusy with the same
// text “a” are different errors.
TEST(MTPProtocolError, EqualityComparesCaseAndValues) {
    EXPECT_EQ(MTPProtocolError::response(0x2009, 0x1008), MTPProtocolError::response(0x2009, 0x1008));
    EXPECT_FALSE(MTPProtocolError::response(0x2009, 0x1008) == MTPProtocolError::response(0x2009, 0x1009));
    EXPECT_FALSE(MTPProtocolError::transport(QStringLiteral("a")) ==
                 MTPProtocolError::interfaceBusy(QStringLiteral("a")));
    EXPECT_FALSE(MTPProtocolError::disconnected() == MTPProtocolError::cancelled());
}

TEST(MTPProtocolError, StalePathOrHandle) {
    const QString capital = QStringLiteral("Path does not exist");
    struct Case {
        MTPProtocolError error;
        bool stale;
    };
    // Two routes lead to a stale result. Transport, malformedData and unsupported errors are
    // judged by their text, in upper or lower case and with other words before the phrase;
    // responses are judged by their code, 0x2009 or 0x201A. The busy and release errors stay false
    // even with the very text that makes a transport error stale.
    const Case cases[] = {
        {MTPProtocolError::transport(capital), true},
        {MTPProtocolError::malformedData(QStringLiteral("x: INVALID OBJECT HANDLE")), true},
        {MTPProtocolError::unsupported(QStringLiteral("invalid parent object")), true},
        {MTPProtocolError::transport(QStringLiteral("timed out")), false},
        {MTPProtocolError::interfaceBusy(capital), false},
        {MTPProtocolError::interfaceReleaseFailed(capital), false},
        {MTPProtocolError::response(0x2009, 0x1008), true},
        {MTPProtocolError::response(0x201A, 0x100C), true},
        {MTPProtocolError::response(0x2008, 0x1008), false},
        {MTPProtocolError::unexpectedContainer(2, 3), false},
        {MTPProtocolError::disconnected(), false},
        {MTPProtocolError::cancelled(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error.isStalePathOrHandle(), c.stale) << c.error.what();
}

// Templates are looked up before their values go in, or the lookup misses and the text stays English.
TEST(MTPProtocolError, DescriptionsInTheInterfaceLanguage) {
    // The store is installed once and then changed in place. Later setValue() calls take effect
    // without installing it again, which the language loop below relies on.
    auto store = SettingsStore::inMemory();
    store->setValue(QStringLiteral("language"), QStringLiteral("ru"));
    setInterfaceSettingsStore(store);
    // The template and its values are passed separately. Had “declared 20 bytes, received 16” been
    // put together first, no translation would exist under that text.
    const MTPProtocolError declared = MTPProtocolError::malformedData(
        QStringLiteral("declared %1 bytes, received %2"), {QStringLiteral("20"), QStringLiteral("16")});
    EXPECT_EQ(declared.errorDescription(),
              QStringLiteral("Устройство вернуло повреждённые данные MTP: объявлено байт: 20, получено: 16"));
    EXPECT_EQ(declared.englishDescription(),
              QStringLiteral("The device returned malformed MTP data: declared 20 bytes, received 16"));
    EXPECT_EQ(MTPProtocolError::response(0x2019, 0x100D).errorDescription(),
              QStringLiteral("Операция «загрузка на устройство» завершилась ошибкой «устройство занято». "
                             "Дождитесь, пока устройство закончит текущую работу, затем повторите попытку."));
    // The advice is in the same language as the failure, its characters put in as they are.
    struct Advice {
        const char* language;
        const char* rename;
    };
    const Advice languages[] = {
        {"ru",
         "Операция «переименование» завершилась ошибкой «недопустимый параметр». Устройство отклонило имя. "
         "Используйте более короткое имя без символов \\ : * ? \" < > |, затем повторите попытку."},
        {"es",
         "La operación «cambiar el nombre» falló con «parámetro no válido». El dispositivo rechazó el "
         "nombre. Usa un nombre más corto sin los caracteres \\ : * ? \" < > | y, después, inténtalo de "
         "nuevo."},
        {"pt-BR",
         "A operação “renomear” falhou com “parâmetro inválido”. O dispositivo recusou o nome. Use um "
         "nome mais curto sem os caracteres \\ : * ? \" < > | e tente novamente."},
    };
    // The error is made anew for each language; one error shown in several languages is covered by
    // the next test.
    for (const Advice& advice : languages) {
        store->setValue(QStringLiteral("language"), QString::fromUtf8(advice.language));
        EXPECT_EQ(MTPProtocolError::response(0x201D, 0x9804).errorDescription(),
                  QString::fromUtf8(advice.rename))
            << advice.language;
    }
    // The loop above ends with pt-BR, so Russian has to be chosen again before the next texts are
    // compared.
    store->setValue(QStringLiteral("language"), QStringLiteral("ru"));
    EXPECT_EQ(MTPProtocolError::malformedData(QStringLiteral("negative length")).errorDescription(),
              QStringLiteral("Устройство вернуло повреждённые данные MTP: отрицательная длина"));
    const MTPProtocolError shortWrite = MTPProtocolError::transport(
        QStringLiteral("sent %1 of %2 bytes"), {QStringLiteral("512"), QStringLiteral("1024")});
    // Checks just the part with the two numbers, whose order the translation has to keep: 512
    // sent, 1024 in total.
    EXPECT_TRUE(shortWrite.errorDescription().contains(QStringLiteral("отправлено байт: 512 из 1024")))
        << shortWrite.errorDescription().toStdString();
    EXPECT_TRUE(shortWrite.englishDescription().contains(QStringLiteral("sent 512 of 1024 bytes")));
    // The store is global to the process. Left in place, it would make later tests describe their
    // errors in Russian.
    setInterfaceSettingsStore(nullptr);
}

// A text given by its key is written whenever the error is described, so an error made in one
// language reads in the one chosen later; the English description, the text code tests and whether
// a retry can help do not depend on the language it was made in.
TEST(MTPProtocolError, ATextGivenByItsKeyIsWrittenInTheLanguageOfEachDescription) {
    auto store = SettingsStore::inMemory();
    setInterfaceSettingsStore(store);
    const auto setLanguage = [&](const char* language) {
        store->setValue(QStringLiteral("language"), QString::fromLatin1(language));
    };
    // One way to make an error, with the full description expected in each language. The map is
    // keyed by language code and must contain “en”, since at("en") throws otherwise. The error
    // case comes last with a default, so that rows for unsupported can omit it.
    struct Row {
        const char* name;
        std::function<MTPProtocolError()> make;
        bool repeats;
        std::map<std::string, const char*> forms;
        MTPProtocolError::Case errorCase = MTPProtocolError::Case::unsupported;
    };
    const Row rows[] = {
        {"key",
         [] {
             // QT_TRID_NOOP marks the text for the translation tools and yields it unchanged, so
             // the error receives the key itself, not a translation.
             return MTPProtocolError::unsupported(QT_TRID_NOOP(
                 "The upload source changed after the transfer was prepared. Start a new upload."));
         },
         false,
         {{"en", "The upload source changed after the transfer was prepared. Start a new upload."},
          {"ru", "Источник загрузки изменился после подготовки передачи. Начните новую загрузку."},
          {"es",
           "El origen de la subida cambió después de preparar la transferencia. Inicia una nueva subida."},
          {"pt-BR",
           "A origem do envio mudou depois que a transferência foi preparada. Inicie um novo envio."}}},
        {"key and value",
         [] {
             // The value “Save %1” looks like a placeholder itself. It must appear as it is in the
             // four languages, so a value that has been put in must not be searched for
             // placeholders again.
             return MTPProtocolError::unsupported(
                 QT_TRID_NOOP("The folder already contains an item named “%1”. Nothing was renamed."),
                 {QStringLiteral("Save %1")});
         },
         false,
         {{"en", "The folder already contains an item named “Save %1”. Nothing was renamed."},
          {"ru", "В папке уже есть объект с именем «Save %1». Ничего не переименовано."},
          {"es", "La carpeta ya contiene un elemento llamado «Save %1». No se cambió ningún nombre."},
          {"pt-BR", "A pasta já contém um item chamado “Save %1”. Nada foi renomeado."}}},
        {"refused name, texts within a text",
         [] {
             // writtenBy() takes a function, so both the sentence and the phrase inside it are
             // looked up when the error is described. Passing a finished string would freeze the
             // phrase in the language in force when the error was made.
             return MTPProtocolError::refusedName(LocalizedText::writtenBy([] {
                 return localizedFormat(
                            "The folder already contains an item named “%1”. Nothing was renamed.")
                     .arg(localized("a control character"))
                     .toString();
             }));
         },
         true,
         {{"en", "The folder already contains an item named “a control character”. Nothing was renamed."},
          {"ru", "В папке уже есть объект с именем «управляющий символ». Ничего не переименовано."},
          {"es", "La carpeta ya contiene un elemento llamado «un carácter de control». No se cambió ningún "
                 "nombre."},
          {"pt-BR", "A pasta já contém um item chamado “um caractere de controle”. Nada foi renomeado."}}},
        {"transport, with another error's description",
         [] {
             const FileSystemError locked(QStringLiteral("open"), QStringLiteral("/home/u/locked.txt"),
                                          EACCES);
             // The lambda captures the file error by value because it runs long after this
             // function has returned; a reference would dangle.
             return MTPProtocolError::transport(
                 LocalizedText::writtenBy([locked] { return locked.errorDescription(); }));
         },
         false,
         {{"en", "USB error: Could not open “/home/u/locked.txt”. Permission denied."},
          {"ru", "Ошибка USB: Не удалось открыть «/home/u/locked.txt». Нет прав доступа."},
          {"es", "Error de USB: No se pudo abrir «/home/u/locked.txt». Permiso denegado."},
          {"pt-BR", "Erro de USB: Não foi possível abrir “/home/u/locked.txt”. Permissão negada."}},
         MTPProtocolError::Case::transport},
    };
    for (const Row& row : rows) {
        // Each row is made in four languages and each of those errors is shown in four, which
        // gives 16 combinations per row.
        for (const auto& [made, madeText] : row.forms) {
            SCOPED_TRACE(std::string(row.name) + ", made in " + made);
            // The language must be set before make(), since the point is whether the language at
            // creation leaks into the error.
            setLanguage(made.c_str());
            const MTPProtocolError error = row.make();
            EXPECT_EQ(error.errorCase(), row.errorCase);
            EXPECT_EQ(error.certainlyRepeats(), row.repeats);
            // text() carries no prefix, so it equals the whole English form for unsupported errors
            // alone. The transport row's form starts with “USB error: ”, which belongs to the
            // description.
            if (row.errorCase == MTPProtocolError::Case::unsupported) {
                EXPECT_EQ(error.text(), QString::fromUtf8(row.forms.at("en")));
            }
            EXPECT_EQ(error.englishDescription(), QString::fromUtf8(row.forms.at("en")));
            EXPECT_EQ(error.errorDescription(), QString::fromUtf8(madeText));
            // The same error object is described again after each switch, so a description cached
            // from the first call would fail here. what() has to stay English throughout. The
            // inner loop leaves another language set, which is why the outer one sets its own at
            // the start of each pass.
            for (const auto& [shown, shownText] : row.forms) {
                setLanguage(shown.c_str());
                EXPECT_EQ(error.errorDescription().toStdString(), std::string(shownText)) << shown;
                EXPECT_STREQ(error.what(), row.forms.at("en")) << shown;
            }
        }
    }
    setInterfaceSettingsStore(nullptr);
}
