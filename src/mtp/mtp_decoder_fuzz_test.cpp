// Randomised inputs for every decoder of device data: mutations of recorded and hand-made datasets
// and plain random bytes. Each decode either succeeds or throws MTPProtocolError; nothing crashes,
// and no single allocation grows beyond a small multiple of the input.
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_container.h"
#include "mtp/mtp_date.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_object_property_list.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_storage.h"
#include "mtp/mtp_upload_info.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <gtest/gtest.h>
#include <random>

namespace {

std::atomic<bool> tracking{false};
std::atomic<size_t> largestAllocation{0};

// The sanitizers bring allocators of their own, which a wrapper of glibc's would bypass.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KESTRUNE_WRAP_MALLOC 1
#endif

#ifdef KESTRUNE_WRAP_MALLOC
void note(size_t size) {
    if (!tracking.load(std::memory_order_relaxed))
        return;
    size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
}

#endif

} // namespace

#ifdef KESTRUNE_WRAP_MALLOC
// Qt containers allocate with malloc, not operator new: this test program wraps glibc's allocator
// to see the largest single allocation of a decode. Memory still comes from glibc, so its free()
// stays valid for every block.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

void* malloc(size_t size) noexcept {
    note(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    note(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
    note(size);
    return __libc_realloc(pointer, size);
}
}
#endif // Under AddressSanitizer its own allocator checks sizes (ASAN_OPTIONS=max_allocation_size_mb).

using namespace kestrune;

namespace {

QList<QByteArray> seeds() {
    QList<QByteArray> result;
    const QDir peer(QStringLiteral(KESTRUNE_MTP_PEER_DATA));
    for (const QString& name : peer.entryList({QStringLiteral("*.bin")}, QDir::Files, QDir::Name)) {
        QFile file(peer.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            result.append(file.readAll());
    }
    EXPECT_GE(result.size(), 9);
    MTPUploadInfo upload{
        1, 2, QStringLiteral("file.nsp"), 7, false, QDateTime::currentDateTimeUtc(), std::nullopt};
    result.append(upload.encode());
    result.append(MTPContainer::command(0x1007, 3, {0xFFFF0001, 0, 0xFFFFFFFF}));
    result.append(MTPContainer::data(0x1001, 1, result.first()));
    return result;
}

QByteArray mutate(QByteArray bytes, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    const int edits = std::uniform_int_distribution<int>(1, 6)(random);
    for (int e = 0; e < edits; ++e) {
        const qsizetype size = bytes.size();
        const auto at = [&] {
            return std::uniform_int_distribution<qsizetype>(0, qMax<qsizetype>(size - 1, 0))(random);
        };
        switch (std::uniform_int_distribution<int>(0, 6)(random)) {
        case 0:
            if (size)
                bytes[at()] = char(byte(random));
            break;
        case 1: // counts and lengths like to be extreme
            if (size)
                bytes[at()] = char(std::uniform_int_distribution<int>(0, 1)(random) ? 0xFF : 0x00);
            break;
        case 2:
            bytes.truncate(at());
            break;
        case 3:
            for (int i = std::uniform_int_distribution<int>(1, 32)(random); i > 0; --i)
                bytes.append(char(byte(random)));
            break;
        case 4:
            if (size) {
                const qsizetype from = at();
                bytes.insert(at(), bytes.mid(from, std::uniform_int_distribution<int>(1, 16)(random)));
            }
            break;
        case 5:
            if (size)
                bytes.remove(at(), std::uniform_int_distribution<int>(1, 8)(random));
            break;
        case 6:
            if (size >= 4) { // a little-endian 32-bit field set to a large count
                const qsizetype p = std::uniform_int_distribution<qsizetype>(0, size - 4)(random);
                const quint32 value = std::uniform_int_distribution<quint32>(0x10000, 0xFFFFFFFF)(random);
                for (int i = 0; i < 4; ++i)
                    bytes[p + i] = char((value >> (8 * i)) & 0xFF);
            }
            break;
        }
    }
    return bytes;
}

// Runs every decoder; true when at least one accepted the input.
bool decodeAll(const QByteArray& bytes) {
    int accepted = 0;
    const auto attempt = [&](auto&& decode) {
        try {
            decode();
            ++accepted;
        } catch (const MTPProtocolError& error) {
            EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::malformedData);
        }
    };
    attempt([&] { MTPContainer::decode(bytes).parameters(); });
    attempt([&] { MTPDeviceInfo::decode(bytes); });
    attempt([&] { MTPStorage::decode(1, bytes); });
    attempt([&] { MTPObject::decode(1, bytes); });
    attempt([&] { MTPObjectPropertyList::decode(bytes); });
    attempt([&] { MTPByteReader(bytes).readUInt32Array(); });
    attempt([&] { MTPByteReader(bytes).readUInt16Array(); });
    attempt([&] { MTPByteReader(bytes).readPTPString(); });
    // The same bytes as the payload of a container with a correct or a wrong declared length.
    QByteArray framed = MTPContainer::data(0x1008, 1, bytes);
    attempt([&] { MTPContainer::decode(framed); });
    framed[0] = bytes.isEmpty() ? char(0) : bytes.front();
    attempt([&] { MTPContainer::decode(framed); });
    return accepted > 0;
}

} // namespace

TEST(MTPDecoderFuzz, MutatedAndRandomInputsFailOnlyWithProtocolErrors) {
    const QList<QByteArray> corpus = seeds();
    std::mt19937 random(20240315);
    int inputs = 0;
    int accepted = 0;
    const auto run = [&](const QByteArray& input) {
        largestAllocation = 0;
        tracking = true;
        const bool ok = decodeAll(input);
        tracking = false;
        accepted += ok;
        ++inputs;
        // Decoded records are a few times their input; a count taken on trust would be gigabytes.
#ifdef KESTRUNE_WRAP_MALLOC
        EXPECT_LE(largestAllocation.load(), size_t(16 * input.size() + 64 * 1024))
            << "input " << inputs << ": " << input.left(64).toHex().toStdString();
#endif
    };
    for (int round = 0; round < 1000; ++round)
        for (const QByteArray& seed : corpus)
            run(mutate(seed, random));
    std::uniform_int_distribution<int> length(0, 600);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 1500; ++i) {
        QByteArray input(length(random), Qt::Uninitialized);
        for (char& c : input)
            c = char(byte(random));
        run(input);
    }
    EXPECT_GT(inputs, 10000);
    EXPECT_GT(accepted, 100); // the mutations keep many inputs decodable, so decoding is exercised
}

TEST(MTPDecoderFuzz, DateTextsNeverCrash) {
    std::mt19937 random(7);
    const QString alphabet = QStringLiteral("0123456789TZ+-. \n٣１");
    std::uniform_int_distribution<int> length(0, 30);
    std::uniform_int_distribution<qsizetype> pick(0, alphabet.size() - 1);
    QString base = QStringLiteral("20240315T142530.5-0130");
    for (int i = 0; i < 3000; ++i) {
        QString text = (i % 2) ? base : QString();
        for (int n = length(random); n > 0; --n) {
            if (!text.isEmpty() && (i % 2))
                text[std::uniform_int_distribution<qsizetype>(0, text.size() - 1)(random)] =
                    alphabet.at(pick(random));
            else
                text += alphabet.at(pick(random));
        }
        const auto parsed = MTPDate::parse(text);
        if (parsed) {
            EXPECT_TRUE(parsed->isValid());
            EXPECT_GT(parsed->toMSecsSinceEpoch(), 0);
        }
    }
}
