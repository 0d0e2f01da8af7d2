/*
 * Converts package manifests, package files and preflight results to and from JSON, and words the
 * refusals of a package. Readers pass a coding path down to nested values, so an exception names
 * the element at fault, and they throw without returning a partial result. A manifest is read
 * leniently, with its top-level keys optional, while a stored preflight result must have
 * everything but its version. Writers leave absent optionals out, which the readers take as absent
 * again. The error texts come from one set of templates, used for both the English and the
 * localized description.
 */
#include "translations/core/translation_package.h"

#include "base/localization.h"
#include "transfers/transfer_journal_format.h"

#include <QUrl>

namespace kestrune {

namespace {

// One element that is not a string refuses the whole list. The element's index goes into the path,
// so the third entry of "titleIds" is reported with "[2]" at the end. An empty array gives an
// empty list.
QStringList readStrings(const Json& value, const QString& codingPath) {
    if (!value.is_array())
        throw JSONDecodingError::typeMismatch(codingPath, QStringLiteral("an array"));
    QStringList texts;
    for (std::size_t index = 0; index < value.size(); ++index)
        texts.append(json::readString(value[index], codingPath + QStringLiteral("[%1]").arg(index)));
    return texts;
}

// Keeps "not stated" apart from "stated as empty": an absent key gives nullopt, while [] gives a
// list without entries. Callers that only test the optional will treat the two differently.
std::optional<QStringList> optionalStrings(const json::ObjectReader& reader, const char* key) {
    const Json* value = reader.optional(key);
    if (!value)
        return std::nullopt;
    return readStrings(*value, reader.pathOf(key));
}

Json stringArray(const QStringList& texts) {
    Json array = Json::array();
    for (const QString& text : texts)
        array.push_back(json::string(text));
    return array;
}

// The braces fill the struct by position, so the order here must follow the field order path,
// bytes, sha256. The path is required once an entry exists; the size and hash may be missing.
TranslationPackageManifestFile manifestFileFromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    return TranslationPackageManifestFile{reader.string("path"), reader.optionalUInt64("bytes"),
                                          reader.optionalString("sha256")};
}

// The English sentence is also the key for the translation lookup: QT_TRID_NOOP marks it for Qt's
// translation tools and returns it unchanged. Rewording a sentence therefore means updating its
// translations too. %1 stands for the payload and %2 for the detail, which refusedName alone uses.
const char* englishTemplate(TranslationPackageError::Case errorCase) {
    using Case = TranslationPackageError::Case;
    switch (errorCase) {
    case Case::missingTitleID:
        return QT_TRID_NOOP("The package does not contain the expected Title ID %1.");
    case Case::malformedManifest:
        return QT_TRID_NOOP("The package manifest is invalid: %1");
    case Case::unsafePath:
        return QT_TRID_NOOP("The package contains an unsafe path: %1");
    case Case::unexpectedFile:
        return QT_TRID_NOOP("The package contains an undeclared file: %1");
    case Case::unsupportedEntry:
        return QT_TRID_NOOP("The package contains an unsupported entry: %1");
    case Case::hashMismatch:
        return QT_TRID_NOOP("The manifest hash does not match %1.");
    case Case::manifestFileMismatch:
        return QT_TRID_NOOP("The manifest file entry does not match %1.");
    case Case::incompatibleVersion:
        return QT_TRID_NOOP("The package does not support game version %1.");
    case Case::missingAtmosphere:
        return QT_TRID_NOOP("The selected folder does not contain an atmosphere/contents package.");
    case Case::noFiles:
        return QT_TRID_NOOP("The package does not contain any translation files.");
    case Case::refusedName:
        return QT_TRID_NOOP("The console cannot store %1. %2");
    }
    // Reached only with a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new case has no sentence.
    return "";
}

// Must agree with the templates: the two cases named here are the ones without %1. A new case
// whose sentence has no placeholder has to be added, or the description would try to fill in a
// payload that has no place to go.
bool hasPayload(TranslationPackageError::Case errorCase) {
    using Case = TranslationPackageError::Case;
    return errorCase != Case::missingAtmosphere && errorCase != Case::noFiles;
}

} // namespace

Json TranslationPackageManifestFile::toJson() const {
    Json object = Json::object();
    object["path"] = json::string(path);
    // This tests whether a size is present, not its value, so a stated size of 0 is still written.
    if (bytes)
        object["bytes"] = *bytes;
    if (sha256)
        object["sha256"] = json::string(*sha256);
    return object;
}

TranslationPackageManifest TranslationPackageManifest::decode(const QByteArray& bytes) {
    return fromJson(json::parse(bytes));
}

TranslationPackageManifest TranslationPackageManifest::fromJson(const Json& value) {
    const json::ObjectReader reader(value, QString());
    TranslationPackageManifest manifest;
    manifest.packageID = reader.optionalString("packageId");
    manifest.titleIDs = optionalStrings(reader, "titleIds");
    manifest.version = reader.optionalString("version");
    manifest.compatibleGameVersions = optionalStrings(reader, "compatibleGameVersions");
    if (const Json* files = reader.optional("files")) {
        const QString path = reader.pathOf("files");
        if (!files->is_array())
            throw JSONDecodingError::typeMismatch(path, QStringLiteral("an array"));
        // The entries are collected aside and assigned after the loop, so an empty array still
        // sets `files`, to an empty list. Without that assignment, "files": [] would look the same
        // as a manifest with no such key.
        QList<TranslationPackageManifestFile> entries;
        for (std::size_t index = 0; index < files->size(); ++index)
            entries.append(manifestFileFromJson((*files)[index], path + QStringLiteral("[%1]").arg(index)));
        manifest.files = std::move(entries);
    }
    return manifest;
}

Json TranslationPackageManifest::toJson() const {
    Json object = Json::object();
    if (packageID)
        object["packageId"] = json::string(*packageID);
    if (titleIDs)
        object["titleIds"] = stringArray(*titleIDs);
    if (version)
        object["version"] = json::string(*version);
    if (compatibleGameVersions)
        object["compatibleGameVersions"] = stringArray(*compatibleGameVersions);
    if (files) {
        Json entries = Json::array();
        for (const TranslationPackageManifestFile& file : *files)
            entries.push_back(file.toJson());
        object["files"] = std::move(entries);
    }
    return object;
}

Json TranslationPackageFile::toJson() const {
    return Json{
        {"relativePath", json::string(relativePath)}, {"bytes", bytes}, {"sha256", json::string(sha256)}};
}

// Stricter than a manifest entry: size and hash are required here along with the path. The braces
// fill the struct by position, as there.
TranslationPackageFile TranslationPackageFile::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    return TranslationPackageFile{reader.string("relativePath"), reader.uint64("bytes"),
                                  reader.string("sha256")};
}

Json TranslationPackagePreflightResult::toJson() const {
    Json object = Json::object();
    object["sourceURL"] = json::string(QUrl::fromLocalFile(sourceURL).toString(QUrl::FullyEncoded));
    object["packageID"] = json::string(packageID);
    object["titleIDs"] = stringArray(titleIDs);
    if (version)
        object["version"] = json::string(*version);
    object["compatibility"] = json::string(compatibilityText(compatibility));
    object["compatibilityDetail"] = json::string(compatibilityDetail);
    object["manifestPresent"] = manifestPresent;
    Json fileArray = Json::array();
    for (const TranslationPackageFile& file : files)
        fileArray.push_back(file.toJson());
    object["files"] = std::move(fileArray);
    object["totalBytes"] = totalBytes;
    object["sourceFingerprint"] = json::fingerprint(sourceFingerprint);
    return object;
}

TranslationPackagePreflightResult TranslationPackagePreflightResult::fromJson(const Json& value,
                                                                              const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    TranslationPackagePreflightResult result;
    const QUrl source(reader.string("sourceURL"), QUrl::StrictMode);
    if (!source.isValid() || !source.isLocalFile())
        throw JSONDecodingError::dataCorrupted(reader.pathOf("sourceURL"),
                                               QStringLiteral("Invalid URL string."));
    result.sourceURL = source.toLocalFile();
    result.packageID = reader.string("packageID");
    result.titleIDs = readStrings(reader.required("titleIDs"), reader.pathOf("titleIDs"));
    result.version = reader.optionalString("version");
    // An unrecognised word is an error and does not fall back to `unknown`, which is a verdict of
    // its own with its own text.
    const auto compatibility = compatibilityFromText(reader.string("compatibility"));
    if (!compatibility)
        throw JSONDecodingError::dataCorrupted(reader.pathOf("compatibility"),
                                               QStringLiteral("Cannot initialize from invalid value"));
    result.compatibility = *compatibility;
    result.compatibilityDetail = reader.string("compatibilityDetail");
    result.manifestPresent = reader.boolean("manifestPresent");
    const Json& files = reader.required("files");
    if (!files.is_array())
        throw JSONDecodingError::typeMismatch(reader.pathOf("files"), QStringLiteral("an array"));
    for (std::size_t index = 0; index < files.size(); ++index)
        result.files.append(TranslationPackageFile::fromJson(
            files[index], reader.pathOf("files") + QStringLiteral("[%1]").arg(index)));
    // The total is taken as stored and not summed from the files, so code that changes the file
    // list must set the total as well.
    result.totalBytes = reader.uint64("totalBytes");
    result.sourceFingerprint =
        json::readFingerprint(reader.required("sourceFingerprint"), reader.pathOf("sourceFingerprint"));
    return result;
}

// These words are what stored results contain, so changing one makes results written earlier
// unreadable. `unknown` leaves the switch to share the final return, which also covers a value
// outside the enumeration.
QString compatibilityText(TranslationPackageCompatibility compatibility) {
    switch (compatibility) {
    case TranslationPackageCompatibility::matched:
        return QStringLiteral("matched");
    case TranslationPackageCompatibility::mismatch:
        return QStringLiteral("mismatch");
    case TranslationPackageCompatibility::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Finds the verdict by comparing the text with what compatibilityText gives for each candidate, so
// the spellings live in one place. The comparison is case-sensitive: "matched" is found, "Matched"
// gives nullopt. A new verdict must join this list, or it could be written but not read back.
std::optional<TranslationPackageCompatibility> compatibilityFromText(const QString& text) {
    for (const auto compatibility :
         {TranslationPackageCompatibility::matched, TranslationPackageCompatibility::mismatch,
          TranslationPackageCompatibility::unknown}) {
        if (compatibilityText(compatibility) == text)
            return compatibility;
    }
    return std::nullopt;
}

// For hashMismatch with the payload "a.bin" this gives "The manifest hash does not match a.bin."
// The name refusal comes first because it alone fills two places; cases without a payload return
// their template as it is.
QString TranslationPackageError::englishDescription() const {
    const QString text = QString::fromUtf8(englishTemplate(case_));
    if (case_ == Case::refusedName)
        return fillTemplate(text, {payload_, detail_});
    return hasPayload(case_) ? fillTemplate(text, {payload_}) : text;
}

// Takes the same three branches as englishDescription, so a case with new placeholders has to be
// handled in both. The lookup needs the unfilled template, because a sentence with a file name
// already in it would match no translation.
QString TranslationPackageError::errorDescription() const {
    if (case_ == Case::refusedName)
        return localizedFormat(englishTemplate(case_)).arg(payload_).arg(detail_);
    if (hasPayload(case_))
        return localizedFormat(englishTemplate(case_)).arg(payload_);
    return localized(englishTemplate(case_));
}

} // namespace kestrune
