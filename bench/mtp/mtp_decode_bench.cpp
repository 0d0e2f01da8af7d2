// Decoding cost of what a large folder brings: a 10,000-object listing read object by object
// (GetObjectHandles, then one GetObjectInfo container each) and as one property list.
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_container.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_object_property_list.h"
#include "mtp/mtp_upload_info.h"

#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

// Encodes synthetic replies in memory and times only their decoding, with no transport involved.
// One benchmark decodes a handle array and then a container per object; another decodes a single
// list with five properties for each of the same number of objects; the last cuts the first
// object's entries out of that list to show the cost of a small call. The replies are built before
// the timed loops and reused unchanged by each pass.
constexpr int objectCount = 10'000;

QString nameOf(int i) {
    return QStringLiteral("0100000000010000-save-%1.sav").arg(i);
}

// Each GetObjectInfo data phase as it arrives: a whole data container. Devices often write dates
// without a zone (local time), which is the dearer case to parse.
QList<QByteArray> objectInfoContainers(bool zonedDates) {
    QList<QByteArray> containers;
    const QDateTime date(QDate(2024, 3, 15), QTime(14, 25, 30), Qt::UTC);
    const QByteArray zoned = [&] {
        QByteArray bytes;
        appendPTPString(bytes, QStringLiteral("20240315T142530Z"));
        return bytes;
    }();
    const QByteArray local = [&] {
        QByteArray bytes;
        appendPTPString(bytes, QStringLiteral("20240315T142530"));
        return bytes;
    }();
    for (int i = 0; i < objectCount; ++i) {
        const MTPUploadInfo info{0x00010001,   7,           nameOf(i), quint64(i) * 4096, i % 10 == 0,
                                 std::nullopt, std::nullopt};
        // The encoder writes empty dates as single zero bytes: put the date texts in their place.
        QByteArray dataset = info.encode().chopped(3);
        // The three bytes cut off were the two empty dates and the empty keywords. The dates go
        // back in as two strings and the keywords follow as a single zero byte, keeping the field
        // order.
        for (int d = 0; d < 2; ++d)
            dataset += zonedDates ? zoned : local;
        dataset += QByteArray(1, 0); // Keywords
        // Transaction 1 belongs to the handle array's container, so the objects take 2 to 10,001.
        containers.append(MTPContainer::data(rawValue(MTPOperation::getObjectInfo), quint32(i + 2), dataset));
    }
    return containers;
}

QByteArray handleArray() {
    QByteArray bytes;
    // The count comes first, then handles 1 to 10,000: 4 + 40,000 = 40,004 bytes.
    appendUInt32(bytes, objectCount);
    for (int i = 0; i < objectCount; ++i)
        appendUInt32(bytes, quint32(i + 1));
    return bytes;
}

// The five properties the search index reads, for every object.
QByteArray propertyList() {
    QByteArray bytes;
    // The count is of entries, not objects: 10,000 times 5 is 50,000.
    appendUInt32(bytes, objectCount * 5);
    for (int i = 0; i < objectCount; ++i) {
        const quint32 handle = quint32(i + 1);
        // Writes the eight bytes in front of a value: handle, property code, datatype. The value
        // appended next must have the width its datatype announces, because entries carry no
        // length and a reader would lose its place.
        const auto entry = [&](quint16 code, quint16 datatype) {
            appendUInt32(bytes, handle);
            appendUInt16(bytes, code);
            appendUInt16(bytes, datatype);
        };
        entry(MTPObjectPropertyCode::storageID, MTPObjectPropertyList::datatypeUInt32);
        appendUInt32(bytes, 0x00010001);
        entry(MTPObjectPropertyCode::objectFormat, MTPObjectPropertyList::datatypeUInt16);
        appendUInt16(bytes, i % 10 == 0 ? MTPObjectFormat::association : MTPObjectFormat::undefined);
        entry(MTPObjectPropertyCode::objectSize, MTPObjectPropertyList::datatypeUInt64);
        appendUInt64(bytes, quint64(i) * 4096);
        entry(MTPObjectPropertyCode::objectFileName, MTPObjectPropertyList::datatypeString);
        appendPTPString(bytes, nameOf(i));
        entry(MTPObjectPropertyCode::parentObject, MTPObjectPropertyList::datatypeUInt32);
        appendUInt32(bytes, 7);
    }
    return bytes;
}

void BM_DecodeListingOf10000Objects(benchmark::State& state) {
    const QByteArray handles = MTPContainer::data(rawValue(MTPOperation::getObjectHandles), 1, handleArray());
    const QList<QByteArray> containers = objectInfoContainers(state.range(0) != 0);
    // The byte total covers the handle container and the object containers, headers included,
    // since the loop decodes those as well.
    qint64 bytes = handles.size();
    for (const QByteArray& c : containers)
        bytes += c.size();
    for (auto _ : state) {
        const QList<quint32> ids = MTPByteReader(MTPContainer::decode(handles).payload).readUInt32Array();
        QList<MTPObject> objects;
        objects.reserve(ids.size());
        // The handle at i goes with the container at i, which holds because both are built in
        // ascending order with the same count.
        for (qsizetype i = 0; i < ids.size(); ++i)
            objects.append(MTPObject::decode(ids[i], MTPContainer::decode(containers[i]).payload));
        benchmark::DoNotOptimize(objects.data());
    }
    state.SetItemsProcessed(state.iterations() * objectCount);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_DecodeListingOf10000Objects)
    ->ArgName("zonedDates")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

void BM_DecodePropertyListOf10000Objects(benchmark::State& state) {
    const QByteArray container =
        MTPContainer::data(rawValue(MTPOperation::getObjectPropList), 1, propertyList());
    for (auto _ : state) {
        const auto entries = MTPObjectPropertyList::decode(MTPContainer::decode(container).payload);
        benchmark::DoNotOptimize(entries.data());
    }
    // Items are property entries here, 50,000 a pass, not objects, so compare with the listing
    // above by time per pass.
    state.SetItemsProcessed(state.iterations() * objectCount * 5);
    state.SetBytesProcessed(state.iterations() * container.size());
}
BENCHMARK(BM_DecodePropertyListOf10000Objects)->Unit(benchmark::kMillisecond);

// One small list, as for a single object: per-call overhead.
void BM_DecodeSingleObjectPropertyList(benchmark::State& state) {
    QByteArray list = propertyList();
    QByteArray one;
    appendUInt32(one, 5);
    MTPByteReader reader(list);
    // Steps over the full list's own count, so start is 4; the small list already has its count of
    // 5.
    reader.readUInt32();
    const qsizetype start = reader.offset();
    // Entries have no length field and names vary in size, so the first five are walked to find
    // where they end.
    for (int i = 0; i < 5; ++i) {
        reader.readUInt32();
        reader.readUInt16();
        switch (reader.readUInt16()) {
        case MTPObjectPropertyList::datatypeUInt16:
            reader.readUInt16();
            break;
        case MTPObjectPropertyList::datatypeUInt32:
            reader.readUInt32();
            break;
        case MTPObjectPropertyList::datatypeUInt64:
            reader.readUInt64();
            break;
        default:
            reader.readPTPString();
        }
    }
    one += list.mid(start, reader.offset() - start);
    // The list is passed without a container around it, so container decoding is not part of this
    // time.
    for (auto _ : state)
        benchmark::DoNotOptimize(MTPObjectPropertyList::decode(one));
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_DecodeSingleObjectPropertyList);

} // namespace

BENCHMARK_MAIN();
