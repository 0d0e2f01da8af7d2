/*
 * Walks a device's folder tree depth first and collects the metadata files in it, with their
 * paths, sizes and whether a companion's original is missing. The stack, the handles seen and the
 * report live for one scan() only, so scans share nothing. Each listing is checked as it is used,
 * and a failed check throws, so a caller gets a complete, sorted report or none.
 */
#include "packages/mac_metadata_scan.h"

#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"

#include <QSet>
#include <algorithm>
#include <limits>

namespace kestrune::MacMetadataCleanup {

namespace {

[[noreturn]] void invalidTree() {
    // The error looks its English text up when it is described.
    throw MTPProtocolError::malformedData(QString::fromUtf8(invalidFolderTreeText));
}

// Makes composed and decomposed spellings compare equal, as "é" in one code point or as "e" with
// U+0301. Letter case stays significant.
QString canonical(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

qsizetype Report::missingOriginalCount() const {
    return std::count_if(candidates.cbegin(), candidates.cend(),
                         [](const Candidate& candidate) { return candidate.originalMissing; });
}

bool isValidName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Whole code points are tested, so a character beyond U+FFFF is classified as itself and not
    // as two surrogates.
    for (const char32_t character : name.toUcs4()) {
        if (character == U'/' || character == U'\\')
            return false;
        const QChar::Category category = QChar::category(character);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return false;
    }
    return true;
}

Report scan(const BrowserLocation& location, const ListFolder& list, const std::stop_token& token) {
    // The start path comes from the caller and not from a listing, so its names are checked here,
    // before the device is asked for anything.
    for (const RemotePathComponent& component : location.path)
        if (!isValidName(component.name))
            invalidTree();

    QList<BrowserLocation> stack{location};
    // Covers the whole walk, not one folder: a folder that turns up again inside itself repeats
    // its handle, which ends what would be an endless descent.
    QSet<quint32> seen;
    Report report;
    while (!stack.isEmpty()) {
        const BrowserLocation current = stack.takeLast();
        checkCancellation(token);
        // The depth counts from the storage root, the start path included. A folder at level 255
        // is listed; one at 256 throws before its listing is requested.
        if (current.path.size() > maximumDepth)
            invalidTree();
        const quint32 parent = current.parentID();
        const QList<MTPObject> objects = list(current.storageID, parent);
        checkCancellation(token);
        // All names are gathered before any object is judged, since a companion may be listed
        // ahead of its original. Folder names count too.
        QSet<QString> names;
        names.reserve(objects.size());
        for (const MTPObject& object : objects)
            names.insert(canonical(object.name));
        QString folderPath = QStringLiteral("/");
        for (const RemotePathComponent& component : current.path)
            folderPath += component.name + QLatin1Char('/');

        for (const MTPObject& object : objects) {
            checkCancellation(token);
            if (object.storageID != current.storageID)
                invalidTree();
            const bool parentMatches = parent == mtp::rootParent
                                           ? object.parentID == 0 || object.parentID == mtp::rootParent
                                           : object.parentID == parent;
            if (!parentMatches || object.id == 0 || object.id == mtp::rootParent)
                invalidTree();
            // Tested before the insertion, so the 100,000th handle is accepted and the next one
            // throws.
            if (seen.size() >= maximumHandles || seen.contains(object.id))
                invalidTree();
            seen.insert(object.id);
            if (!isValidName(object.name))
                invalidTree();

            // Folders are handled before the metadata test: one named like a companion is walked
            // into and never becomes a candidate.
            if (object.isFolder()) {
                BrowserLocation below = current;
                below.path.append(RemotePathComponent{object.id, object.name});
                stack.append(std::move(below));
                continue;
            }
            if (!isMetadataFile(object))
                continue;
            // Compares with the room left, because the sum itself would wrap: with the total at
            // the maximum, one more byte is 1 > 0 and stops the scan.
            if (object.size > std::numeric_limits<quint64>::max() - report.totalBytes)
                invalidTree();
            report.totalBytes += object.size;
            Candidate candidate;
            candidate.object = object;
            candidate.path = folderPath + object.name;
            // "._photo.jpg" looks for "photo.jpg" in this same listing. Other metadata files keep
            // `originalMissing` false.
            if (object.name.startsWith(QLatin1String("._")))
                candidate.originalMissing = !names.contains(canonical(object.name.mid(2)));
            report.candidates.append(std::move(candidate));
        }
    }

    // Not a localised order: code points of the canonical form, so the list reads the same
    // whatever order the device listed in.
    QList<std::pair<std::u32string, qsizetype>> keys;
    keys.reserve(report.candidates.size());
    for (qsizetype index = 0; index < report.candidates.size(); ++index) {
        // QString compares UTF-16 units, which would put U+1F600 (first unit 0xD83D) before
        // U+FF5E; UCS-4 keys keep code point order.
        const QList<uint> points = canonical(report.candidates.at(index).path).toUcs4();
        keys.append({std::u32string(points.cbegin(), points.cend()), index});
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Candidate> sorted;
    sorted.reserve(keys.size());
    // Each index stands in exactly one key, so no candidate is moved from twice.
    for (const auto& key : keys)
        sorted.append(std::move(report.candidates[key.second]));
    report.candidates = std::move(sorted);
    return report;
}

} // namespace kestrune::MacMetadataCleanup
