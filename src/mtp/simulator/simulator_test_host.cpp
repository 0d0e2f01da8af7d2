#include "mtp/simulator/simulator_test_host.h"

#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_upload_info.h"

#include <QDir>
#include <QFile>

namespace kestrune::testing {

QList<quint32> HostReply::array() const {
    if (!data)
        return {};
    MTPByteReader reader(data->payload);
    return reader.readUInt32Array();
}

quint32 SimulatorHost::command(quint16 operation, const QList<quint32>& parameters) {
    ++transaction_;
    transport_.write(MTPContainer::command(operation, transaction_, parameters), std::chrono::seconds(60));
    return transaction_;
}

HostReply SimulatorHost::transact(quint16 operation, const QList<quint32>& parameters,
                                  const std::optional<QByteArray>& dataPhase) {
    const quint32 transaction = command(operation, parameters);
    if (dataPhase)
        transport_.write(MTPContainer::data(operation, transaction, *dataPhase), std::chrono::seconds(60));
    return readReply();
}

HostReply SimulatorHost::readReply(qint64 chunk) {
    HostReply reply;
    QByteArray buffer;
    int emptyReads = 0;
    for (;;) {
        while (buffer.size() >= MTPContainer::headerLength) {
            MTPByteReader reader(buffer.first(4));
            const quint32 length = reader.readUInt32();
            if (length < MTPContainer::headerLength || qint64(length) > buffer.size())
                break;
            const MTPContainer container = MTPContainer::decode(buffer.first(length));
            buffer.remove(0, length);
            if (container.type == MTPContainerType::data) {
                reply.data = container;
                continue;
            }
            EXPECT_TRUE(buffer.isEmpty()) << "bytes after the response";
            reply.response = container;
            return reply;
        }
        const QByteArray bytes = transport_.read(chunk, std::chrono::seconds(60));
        if (bytes.isEmpty() && ++emptyReads == 3)
            throw std::runtime_error("the simulator queued no response");
        buffer += bytes;
    }
}

QList<quint32> SimulatorHost::handles(quint32 storage, quint32 parent, quint32 format) {
    const HostReply reply = transact(rawValue(MTPOperation::getObjectHandles), {storage, format, parent});
    EXPECT_EQ(reply.code(), 0x2001);
    return reply.array();
}

MTPObject SimulatorHost::objectInfo(quint32 handle) {
    const HostReply reply = transact(rawValue(MTPOperation::getObjectInfo), {handle});
    EXPECT_EQ(reply.code(), 0x2001);
    if (!reply.data)
        return {};
    return MTPObject::decode(handle, reply.data->payload);
}

quint32 SimulatorHost::handleNamed(quint32 storage, const QString& name, quint32 parent) {
    for (const quint32 handle : handles(storage, parent))
        if (objectInfo(handle).name == name)
            return handle;
    ADD_FAILURE() << "no entry named " << name.toStdString();
    return 0;
}

SimulatorHost::Upload SimulatorHost::Upload::file(const QString& name, const QByteArray& bytes) {
    Upload upload;
    upload.name = name;
    upload.bytes = bytes;
    return upload;
}

SimulatorHost::Upload SimulatorHost::Upload::folder(const QString& name) {
    Upload upload;
    upload.name = name;
    upload.isFolder = true;
    return upload;
}

SimulatorHost::Upload& SimulatorHost::Upload::inStorage(quint32 id) {
    storage = id;
    return *this;
}

SimulatorHost::Upload& SimulatorHost::Upload::under(quint32 handle) {
    parent = handle;
    return *this;
}

SimulatorHost::Upload& SimulatorHost::Upload::dated(const QDateTime& date) {
    modifiedAt = date;
    return *this;
}

SimulatorHost::Upload& SimulatorHost::Upload::inPieces(qint64 bytesPerWrite) {
    piece = bytesPerWrite;
    return *this;
}

HostReply SimulatorHost::sendObjectInfo(const Upload& upload) {
    MTPUploadInfo info;
    info.storageID = upload.storage;
    info.parentID = upload.parent;
    info.name = upload.name;
    info.size = quint64(upload.bytes.size());
    info.isFolder = upload.isFolder;
    info.modifiedAt = upload.modifiedAt;
    return transact(rawValue(MTPOperation::sendObjectInfo), {upload.storage, upload.parent}, info.encode());
}

HostReply SimulatorHost::upload(const Upload& upload) {
    const HostReply info = sendObjectInfo(upload);
    if (info.code() != 0x2001 || upload.isFolder)
        return info;
    const quint32 transaction = command(rawValue(MTPOperation::sendObject));
    const QByteArray header = MTPContainer::dataHeader(rawValue(MTPOperation::sendObject), transaction,
                                                       quint64(upload.bytes.size()));
    qsizetype offset = 0;
    do {
        const qsizetype count = std::min<qsizetype>(upload.piece, upload.bytes.size() - offset);
        const QByteArray piece = upload.bytes.sliced(offset, count);
        transport_.write(offset == 0 ? header + piece : piece, std::chrono::seconds(300));
        offset += count;
    } while (offset < upload.bytes.size());
    return readReply();
}

void SimulatorTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    rootPath = QDir(dir.path()).canonicalPath();
}

void SimulatorTest::open(const LocalSwitchMTPTransport::Environment& environment) {
    LocalSwitchMTPTransport::Options options;
    options.pacer = pacer;
    options.volumeSpace = [this](const QString&) { return volume; };
    options.answersObjectPropertyLists = answersObjectPropertyLists;
    transport = std::make_unique<LocalSwitchMTPTransport>(rootPath, dedicatedVolume, environment, options);
    host = std::make_unique<SimulatorHost>(*transport);
}

QString SimulatorTest::path(const QString& relative) const {
    return rootPath + QLatin1Char('/') + relative;
}

void SimulatorTest::writeFile(const QString& relative, const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(path(relative)).path());
    QFile file(path(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void SimulatorTest::makeFolder(const QString& relative) const {
    ASSERT_TRUE(QDir().mkpath(path(relative)));
}

QByteArray SimulatorTest::readFile(const QString& relative) const {
    QFile file(path(relative));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool SimulatorTest::exists(const QString& relative) const {
    return QFileInfo::exists(path(relative)) || QFileInfo(path(relative)).isSymLink();
}

} // namespace kestrune::testing
