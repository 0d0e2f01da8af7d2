/*
 * Simulates an MTP device over a local folder, at the pace of a real link. Construction checks the
 * root, creates the expected folders and clears abandoned incoming files. Each read or write then
 * works out its deadline under the lock, waits with the lock released, and locks again to exchange
 * bytes with the shared state. Closing and cancelling change that state first and wake the waiting
 * transfer afterwards.
 */
#include "mtp/simulator/local_switch_mtp_transport.h"

#include "base/user_folders.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/simulator/local_switch_transport_state.h"

#include <QDir>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr quint64 mebibyte = 1'048'576;

// QT_TRID_NOOP only marks the texts for translation; the exceptions carry them untranslated.
const char* const mountMessage =
    QT_TRID_NOOP("Mount the 1 GiB Kestrune Switch simulator volume before launching this mode.");
const char* const volumeMessage =
    QT_TRID_NOOP("The simulator must use its dedicated 1 GiB volume, not the computer's main disk.");
const char* const unsafeLayoutMessage = QT_TRID_NOOP("The simulator folder layout contains an unsafe path.");

// The folders a console's SD card shows, then the two hidden storage roots and the hidden folder
// packages are received in until complete.
const char* const layoutFolders[] = {
    "Nintendo/Contents/registered",
    "Nintendo/Contents/placehld",
    "Nintendo/Album",
    "switch",
    "atmosphere/contents",
    "bootloader/payloads",
    "config",
    "emuMMC/SD00",
    ".KestruneSimulator/Install",
    ".KestruneSimulator/Saves",
    ".KestruneSimulator/Incoming",
};

// stat follows links, so a link to a writable folder passes; the constructor resolves it
// afterwards.
bool isUsableFolder(const QString& path) {
    struct stat info {};
    const QByteArray encoded = fs::encodedPath(path);
    return !path.isEmpty() && ::stat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(encoded.constData(), W_OK) == 0;
}

// Keeps a root of "/" from producing "//switch", since paths are compared as text.
QString appending(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

// MARK: transport

LocalSwitchMTPTransport::LocalSwitchMTPTransport(const QString& root, bool requiresDedicatedVolume,
                                                 const Environment& environment, Options options)
    : pacer_(options.pacer ? options.pacer : std::make_shared<RealTimeSimulatorPacer>()) {
    // Puts the chosen pacer back into the options, so the state is built with the same one the
    // transport waits on and interrupts.
    options.pacer = pacer_;
    state_ = std::make_unique<State>(root, requiresDedicatedVolume, environment, std::move(options));
}

LocalSwitchMTPTransport::LocalSwitchMTPTransport(const QString& root, bool requiresDedicatedVolume,
                                                 const Environment& environment)
    : LocalSwitchMTPTransport(root, requiresDedicatedVolume, environment, Options{}) {}

LocalSwitchMTPTransport::~LocalSwitchMTPTransport() {
    close();
}

// Gives 30 for a missing or malformed setting and otherwise a rate from 1 to 200.
int LocalSwitchMTPTransport::configuredTransferRateMiBPerSecond(const Environment& environment) {
    const QString text = environment.value(QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_MIB_S"));
    constexpr int fallback = 30;
    if (text.isEmpty())
        return fallback;
    // An optional sign and ASCII digits only: no blanks, no other digit scripts.
    const qsizetype start = (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    // A sign alone is not a number.
    if (start == text.size())
        return fallback;
    for (qsizetype i = start; i < text.size(); ++i)
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return fallback;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok)
        return fallback;
    // "0" and "-5" become 1 and "500" becomes 200, while "12x" and digits too many for 64 bits
    // have already fallen back to 30.
    return int(std::clamp<qlonglong>(value, 1, 200));
}

QString LocalSwitchMTPTransport::defaultRoot(const Environment& environment) {
    return QStringLiteral("/media/") + userName(environment) + QStringLiteral("/Kestrune-Switch-Test");
}

QString LocalSwitchMTPTransport::root() const {
    return state_->root; // constant after construction
}

quint64 LocalSwitchMTPTransport::transferRateBytesPerSecond() const {
    return state_->transferRateBytesPerSecond;
}

// The time-out is ignored: the wait ends at the pacing deadline or when it is cut short. The lock
// is not held during it, or close() and cancelTransaction() could not get in to end it.
void LocalSwitchMTPTransport::write(const QByteArray& data, MTPTimeout) {
    std::optional<SimulatorPacer::Clock::time_point> deadline;
    quint64 cuts = 0;
    {
        std::lock_guard guard(lock_);
        deadline = pacingDeadline(state_->transferBytes(data));
        // Read with the deadline: a cancel that comes before the wait has begun still ends it.
        cuts = pacer_->cutCount();
    }
    if (deadline)
        pacer_->waitUntilUncut(*deadline, cuts);
    // The state may have changed during the wait, so closure is checked under the new lock before
    // any byte is taken in.
    std::lock_guard guard(lock_);
    if (state_->isClosed)
        throw MTPProtocolError::disconnected();
    state_->receive(data);
}

void LocalSwitchMTPTransport::writeZeroLengthPacket(MTPTimeout) {
    std::lock_guard guard(lock_);
    state_->writeZeroLengthPacket();
}

// Paced like write(): the byte count is asked for ahead of the wait, and the data leaves the state
// only after it.
QByteArray LocalSwitchMTPTransport::read(qint64 maximumLength, MTPTimeout) {
    std::optional<SimulatorPacer::Clock::time_point> deadline;
    quint64 cuts = 0;
    {
        std::lock_guard guard(lock_);
        deadline = pacingDeadline(state_->readPacingCount(maximumLength));
        cuts = pacer_->cutCount();
    }
    if (deadline)
        pacer_->waitUntilUncut(*deadline, cuts);
    std::lock_guard guard(lock_);
    return state_->read(maximumLength);
}

void LocalSwitchMTPTransport::close() {
    {
        std::lock_guard guard(lock_);
        state_->close();
    }
    // After the state is closed, so a write that wakes early finds it closed.
    pacer_->interrupt();
}

// Returns true even when neither call finds the transaction, because false would tell the caller
// that this transport cannot cancel at all. The send is tried only if no read was cancelled.
bool LocalSwitchMTPTransport::cancelTransaction(quint32 transactionID) {
    {
        std::lock_guard guard(lock_);
        if (!state_->cancelObjectRead(transactionID) && !state_->cancelObjectSend(transactionID))
            return true;
    }
    // A read or write waiting out the link goes on at once and finds the transaction cancelled.
    pacer_->cutShort();
    return true;
}

// Call with lock_ held, as it updates paced_. At 30 MiB/s, a first piece of 15 MiB is due 0.5 s
// after the transfer's start and a second one 1 s after that same start.
std::optional<SimulatorPacer::Clock::time_point> LocalSwitchMTPTransport::pacingDeadline(qint64 byteCount) {
    const quint64 rate = state_->transferRateBytesPerSecond;
    // A rate below one MiB would become zero in the whole-MiB division below.
    if (byteCount < 1 || rate < mebibyte)
        return std::nullopt;
    const quint64 transfer = state_->objectTransfer();
    // A new object transfer starts its own clock and byte total; otherwise idle time before it
    // would count as link time already spent.
    if (!paced_ || paced_->transfer != transfer)
        paced_ = PacedTransfer{transfer, pacer_->now(), 0};
    paced_->bytes += quint64(byteCount);
    // Whole MiB per second. The deadline counts from the transfer's start, so time spent between
    // two pieces (reading or writing the file, the host's own work) is not waited out again.
    const double bytesPerSecond = double((rate / mebibyte) * mebibyte);
    // Rounded up to a whole nanosecond, so the deadline is not early.
    const double delay = std::ceil((double(paced_->bytes) / bytesPerSecond) * 1'000'000'000.0);
    return paced_->start + std::chrono::nanoseconds(qint64(delay));
}

// MARK: construction and layout

LocalSwitchMTPTransport::State::State(const QString& givenRoot, bool requiresDedicatedVolume,
                                      const Environment& environment, Options options)
    : options_(std::move(options)) {
    if (!options_.volumeSpace)
        options_.volumeSpace = simfs::volumeSpace;
    // The C locale would sort by code unit; a console lists names the way people read them.
    const QLocale system = QLocale::system();
    collator_ = QCollator(system.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                          : system);
    // Numeric mode puts "file2" before "file10". The collator is fully set up before the folder
    // index receives it.
    collator_.setNumericMode(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    folders_ = std::make_unique<simfs::FolderIndex>(collator_);

    // An empty root stays empty and is refused below; absoluteFilePath would turn it into the
    // current folder.
    const QString absolute =
        givenRoot.isEmpty() ? QString() : QDir(QDir::currentPath()).absoluteFilePath(givenRoot);
    if (!isUsableFolder(absolute))
        throw MTPProtocolError::unsupported(QString::fromUtf8(mountMessage));
    // Stored with links resolved, because isWithinRoot() compares resolved paths with it as text.
    // A link left in the root would make its own contents look outside.
    root = simfs::resolvingSymbolicLinks(QDir::cleanPath(absolute));

    if (requiresDedicatedVolume) {
        const simfs::VolumeSpace volume = options_.volumeSpace(root);
        // A reported total of zero is refused along with one above the limit.
        if (volume.totalBytes == 0 || volume.totalBytes > maximumDedicatedVolumeBytes)
            throw MTPProtocolError::unsupported(QString::fromUtf8(volumeMessage));
        struct stat info {};
        if (::stat(fs::encodedPath(root).constData(), &info) != 0)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("inspect")), root, errno);
        requiresDedicatedVolume_ = true;
        // Remembered so that isVolumeGone() can tell when the path leads to another file system.
        rootDevice_ = quint64(info.st_dev);
    }
    transferRateBytesPerSecond = quint64(configuredTransferRateMiBPerSecond(environment)) * mebibyte;
    // The layout comes first, since it creates the Incoming folder that the clean-up then lists.
    createSimulatorLayout();
    removeAbandonedIncomingFiles();
}

QString LocalSwitchMTPTransport::State::incomingFolder() const {
    return appending(root, QStringLiteral(".KestruneSimulator/Incoming"));
}

void LocalSwitchMTPTransport::State::removeAbandonedIncomingFiles() const {
    const QString folder = incomingFolder();
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString path = appending(folder, name);
        // O_NOFOLLOW refuses a link put there since the listing, and O_NONBLOCK keeps a FIFO from
        // blocking the open.
        fs::OpenResult opened = fs::openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (!opened.fd.isOpen())
            continue;
        const auto status = simfs::openedItemStatus(opened.fd.get());
        // Held: another simulator on this root is receiving it.
        if (!status || status->type != simfs::ItemType::regularFile ||
            ::flock(opened.fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The name is looked up again, and a file that has taken the place of the opened one is
        // left alone. The descriptor stays open until the end of the pass, so the lock is held
        // through the unlink.
        const auto named = simfs::itemStatusIfPresent(path);
        if (named && named->identity == status->identity)
            ::unlink(fs::encodedPath(path).constData());
    }
}

// Creates the folders before listing the storages whose roots they are. Storages 2 to 5 have their
// roots inside the folder of storage 1.
void LocalSwitchMTPTransport::State::createSimulatorLayout() {
    for (const char* folder : layoutFolders)
        ensureDirectory(QString::fromLatin1(folder));
    storages_ = {
        {1, root, QStringLiteral("SD Card"), QStringLiteral("SWITCH"), true},
        {2, appending(root, QStringLiteral("Nintendo/Contents/registered")),
         QStringLiteral("Installed games"), QString(), false},
        {3, appending(root, QStringLiteral(".KestruneSimulator/Install")), QStringLiteral("SD Card install"),
         QString(), true, true},
        {4, appending(root, QStringLiteral(".KestruneSimulator/Saves")), QStringLiteral("Saves"), QString(),
         false},
        {5, appending(root, QStringLiteral("Nintendo/Album")), QStringLiteral("Album"), QString(), false},
    };
}

// Walks down one level at a time: for "Nintendo/Album" it settles "Nintendo" first, so a bad level
// is refused before anything is created beneath it. Existing folders are kept.
void LocalSwitchMTPTransport::State::ensureDirectory(const QString& relativePath) {
    QString current = root;
    for (const QString& piece : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current = appending(current, piece);
        const QByteArray encoded = fs::encodedPath(current);
        struct stat followed {};
        // A dangling link fails this stat, and the mkdir below then fails because the name is
        // taken.
        if (::stat(encoded.constData(), &followed) == 0) {
            // A link is refused even when it points to a folder inside the root.
            if (!S_ISDIR(followed.st_mode) || isSymbolicLink(current) || !isWithinRoot(current))
                throw MTPProtocolError::unsupported(QString::fromUtf8(unsafeLayoutMessage));
            continue;
        }
        // Only this one folder: a missing parent would have been made by the step before.
        if (::mkdir(encoded.constData(), 0777) != 0)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), current, errno);
    }
}

// MARK: path safety

bool LocalSwitchMTPTransport::State::isWithinRootResolved(const QString& path) const {
    // The general test below expects a slash right after the root, which does not work when the
    // root is itself the slash.
    if (root == QStringLiteral("/"))
        return path.startsWith(QLatin1Char('/'));
    // The slash check separates siblings: with root "/media/u/SD", "/media/u/SD/a" is inside and
    // "/media/u/SD2" is not.
    return path == root ||
           (path.startsWith(root) && path.size() > root.size() && path.at(root.size()) == u'/');
}

bool LocalSwitchMTPTransport::State::isWithinRoot(const QString& url) const {
    // Lexically first: ".." segments cannot climb out; then with every link resolved.
    if (!isWithinRootResolved(QDir::cleanPath(url)))
        return false;
    // Catches a link that lies inside the root but leads out of it.
    return isWithinRootResolved(simfs::resolvingSymbolicLinks(url));
}

bool LocalSwitchMTPTransport::State::isSymbolicLink(const QString& url) {
    const auto status = simfs::itemStatusIfPresent(url);
    return status && status->type == simfs::ItemType::symbolicLink;
}

// Without the dedicated-volume requirement this is false at once. After an unmount the mount point
// can remain as an ordinary folder on the disk beneath, so the device number is compared as well
// as the path's existence.
bool LocalSwitchMTPTransport::State::isVolumeGone() const {
    if (!requiresDedicatedVolume_)
        return false;
    struct stat info {};
    bool dedicated =
        ::stat(fs::encodedPath(root).constData(), &info) == 0 && quint64(info.st_dev) == rootDevice_;
    if (dedicated) {
        try {
            const simfs::VolumeSpace volume = options_.volumeSpace(root);
            dedicated = volume.totalBytes != 0 && volume.totalBytes <= maximumDedicatedVolumeBytes;
        } catch (...) {
            // A volume whose size cannot be read counts as gone, so writing is refused rather than
            // risked.
            dedicated = false;
        }
    }
    return !dedicated;
}

// Throws the same message as a failed volume check at construction.
void LocalSwitchMTPTransport::State::checkVolumeForWriting() const {
    if (isVolumeGone())
        throw MTPProtocolError::unsupported(QString::fromUtf8(volumeMessage));
}

simfs::VolumeSpace LocalSwitchMTPTransport::State::readVolumeSpace() const {
    // Asked afresh on each call, as free space changes while objects are written.
    return options_.volumeSpace(root);
}

QByteArray LocalSwitchMTPTransport::State::response(quint16, quint32 transactionID, quint16 code,
                                                    const QList<quint32>& parameters) {
    return MTPContainer::response(code, transactionID, parameters);
}

} // namespace kestrune
