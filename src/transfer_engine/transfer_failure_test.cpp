/*
 * Checks the texts that failures are shown with in English, Russian, Spanish and Brazilian
 * Portuguese, and which failures count as certain to repeat. The interface language is
 * process-wide state: an InLanguage scope swaps in a settings store with the wanted language,
 * inLanguage evaluates one description inside such a scope, and the scope's end goes back to
 * English. Several errors are built once and described in language after language, so a
 * description has to be made when it is asked for, not when the error is created. The download
 * folder test also works on real folders, which it deletes step by step.
 */
#include "base/file_system.h"
#include "base/json_coding.h"
#include "base/own_file.h"
#include "base/settings_store.h"
#include "connection/connection_test_support.h"
#include "transfer_engine/transfer_failure.h"
#include "transfers/transfer_journal_format.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// Holds the interface in one language for the length of a scope. Scopes must not be nested: the
// destructor goes back to English, not to the language that was set before.
class InLanguage {
public:
    explicit InLanguage(const char* language) {
        auto store = SettingsStore::inMemory();
        store->setValue(QStringLiteral("language"), QString::fromLatin1(language));
        setInterfaceSettingsStore(store);
    }
    ~InLanguage() { useEnglishInterface(); }
};

// Describes something in the given language. The returned string is built before `scope` is
// destroyed, so the text is made while the language is still set; `describe` has to do the
// describing itself, since a text made beforehand would keep its old language.
QString inLanguage(const char* language, const std::function<QString()>& describe) {
    const InLanguage scope(language);
    return describe();
}

const QString journal = QStringLiteral("/home/u/.local/share/Kestrune/transfer-journal-v1.json");

// The refusal of a journal whose read failed with this errno value. The path goes in twice: into
// the file error, and into the failure that wraps it.
TransferJournalUnavailable unreadableJournal(int code) {
    return TransferJournalUnavailable(
        std::make_exception_ptr(FileSystemError(QStringLiteral("read"), journal, code)), journal);
}

// A journal the system would not let Kestrune read once read "Kestrune не может прочитать журнал
// передач «…»: Permission denied." The reason is a sentence of its own in each language now, and
// one the table does not know follows as the system's text, set apart; the log keeps English.
TEST(TransferFailureText, AnUnreadableJournalIsDescribedWholeInEachLanguage) {
    // Asked of the system instead of written out, because the wording belongs to the C library and
    // the locale of the process.
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    const struct {
        const char* language;
        QString description;
    } rows[] = {
        {"en",
         QStringLiteral("Kestrune cannot read the transfer journal “%1”. Permission denied. The transfer "
                        "was not started because recovery would be unsafe.")},
        {"ru",
         QStringLiteral("Kestrune не может прочитать журнал передач «%1». Нет прав доступа. Передача не "
                        "начата, так как восстановление было бы небезопасным.")},
        {"es",
         QStringLiteral("Kestrune no puede leer el registro de transferencias «%1». Permiso denegado. La "
                        "transferencia no se inició porque la recuperación no sería segura.")},
        {"pt-BR",
         QStringLiteral("O Kestrune não consegue ler o registro de transferências “%1”. Permissão negada. A "
                        "transferência não foi iniciada porque a recuperação não seria segura.")},
    };
    for (const auto& row : rows) {
        const QString described =
            inLanguage(row.language, [] { return unreadableJournal(EACCES).errorDescription(); });
        EXPECT_EQ(described.toStdString(), row.description.arg(journal).toStdString()) << row.language;
        // English is left out because its own sentence, “Permission denied”, can be the very text
        // the system gives.
        if (QLatin1String(row.language) != QLatin1String("en")) {
            EXPECT_FALSE(described.contains(denied)) << row.language;
        }
    }
    // The log's text is made outside a language scope and carries the system's words, where the
    // interface text above has a sentence from the table.
    EXPECT_EQ(unreadableJournal(EACCES).englishDescription().toStdString(),
              (QStringLiteral("Kestrune cannot read the transfer journal “") + journal +
               QStringLiteral("”. ") + denied +
               QStringLiteral(". The transfer was not started because recovery would be unsafe."))
                  .toStdString());

    // EUCLEAN plays the code the table does not know. The expected prefix ends with a space right
    // after the system's words, so no full stop of ours may be added to a text we did not write.
    const QString cleaning = QString::fromLocal8Bit(std::strerror(EUCLEAN));
    const QString russian = inLanguage("ru", [] { return unreadableJournal(EUCLEAN).errorDescription(); });
    EXPECT_TRUE(russian.startsWith(QStringLiteral("Kestrune не может прочитать журнал передач «") + journal +
                                   QStringLiteral("». Сообщение системы: ") + cleaning + QStringLiteral(" ")))
        << russian.toStdString();
}

// Every reason a refused journal can give reads whole: in Russian, no Latin letter outside the path
// and the application's name.
TEST(TransferFailureText, EveryRefusedJournalReadsWholeInEachLanguage) {
    // Three errno values, a path that is not a regular file, an unsupported schema and damaged
    // JSON: the wrapped exceptions have different types, and the description has to find words for
    // each of them.
    const std::exception_ptr refusals[] = {
        std::make_exception_ptr(FileSystemError(QStringLiteral("read"), journal, EACCES)),
        std::make_exception_ptr(FileSystemError(QStringLiteral("read"), journal, EIO)),
        std::make_exception_ptr(FileSystemError(QStringLiteral("read"), journal, ENOTDIR)),
        std::make_exception_ptr(RefusedFileError(journal, RefusedFileError::Reason::notRegularFile)),
        std::make_exception_ptr(TransferJournalError::unsupportedSchema()),
        std::make_exception_ptr(
            JSONDecodingError::dataCorrupted({}, QStringLiteral("The data is not valid JSON "
                                                                "(at byte 12)."))),
    };
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (const std::exception_ptr& refusal : refusals) {
        const TransferJournalUnavailable unavailable(refusal, journal);
        const QString english = inLanguage("en", [&] { return unavailable.errorDescription(); });
        for (const char* language : {"ru", "es", "pt-BR"}) {
            const QString described = inLanguage(language, [&] { return unavailable.errorDescription(); });
            // A text equal to the English one would mean that the translation is absent and
            // English was shown in its place.
            EXPECT_NE(described.toStdString(), english.toStdString()) << language;
            EXPECT_TRUE(described.contains(journal)) << described.toStdString();
            // The description without its consequence must be the opening of the full one,
            // followed by a space, so both are put together from the same sentence.
            const QString alone = inLanguage(language, [&] { return unavailable.refusedFileDescription(); });
            EXPECT_TRUE(described.startsWith(alone + QLatin1Char(' '))) << described.toStdString();
        }
        QString russian = inLanguage("ru", [&] { return unavailable.errorDescription(); });
        // The path and the application's name are Latin by right. Whatever Latin letter is left
        // comes from an untranslated piece, such as the JSON error's “at byte 12”.
        russian.remove(journal).remove(QStringLiteral("Kestrune"));
        EXPECT_FALSE(russian.contains(latin)) << russian.toStdString();
    }
}

// A download whose folder went away names the folder, as the user chose it, in every language.
TEST(TransferFailureText, ADownloadFolderThatIsGoneIsNamedInEachLanguage) {
    QTemporaryDir root;
    const QString chosen = root.filePath(QStringLiteral("Мои загрузки"));
    ASSERT_TRUE(QDir().mkpath(chosen + QStringLiteral("/Saves")));
    const QString file = chosen + QStringLiteral("/photo.jpg");
    const QString folder = chosen + QStringLiteral("/Saves");
    // photo.jpg was not created, yet nothing is reported: for a file download it is the folder
    // around the file that counts.
    EXPECT_FALSE(DownloadFolderGone::after(file, false));
    EXPECT_FALSE(DownloadFolderGone::after(folder, true));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A folder download's own folder, gone while what it was chosen in stays.
    ASSERT_TRUE(DownloadFolderGone::after(folder, true));
    EXPECT_EQ(DownloadFolderGone::after(folder, true)->folder(), folder);
    // Saves is gone, but the folder photo.jpg goes into still stands, so a file download has lost
    // nothing.
    EXPECT_FALSE(DownloadFolderGone::after(file, false));
    ASSERT_TRUE(QDir(chosen).removeRecursively());
    // With the chosen folder gone, both kinds name that folder. The folder download no longer
    // names Saves, as it did above while the chosen folder was there.
    for (const bool folderDownload : {false, true}) {
        const std::optional<DownloadFolderGone> gone =
            DownloadFolderGone::after(folderDownload ? folder : file, folderDownload);
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->folder(), chosen);
    }

    const DownloadFolderGone gone(chosen);
    const struct {
        const char* language;
        QString description;
    } rows[] = {
        {"en",
         QStringLiteral("The destination folder “%1” no longer exists. It was moved or deleted while the "
                        "download was running.")},
        {"ru", QStringLiteral("Папки назначения «%1» больше нет. Её переместили или удалили во время "
                              "скачивания.")},
        {"es", QStringLiteral("La carpeta de destino «%1» ya no existe. Se movió o se eliminó durante la "
                              "descarga.")},
        {"pt-BR",
         QStringLiteral("A pasta de destino “%1” não existe mais. Ela foi movida ou apagada durante o "
                        "download.")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(inLanguage(row.language, [&] { return gone.errorDescription(); }).toStdString(),
                  row.description.arg(chosen).toStdString())
            << row.language;
    // The English row has to stay first in the table for this check.
    EXPECT_EQ(gone.englishDescription(), rows[0].description.arg(chosen));
}

// A source that changed since its upload was prepared repeats its refusal on every retry; it is told,
// logged and caught as the session's refusal it carries, in every language. The bare refusal does
// not repeat for certain: its source may be gone for a while (a disk unplugged).
TEST(TransferFailureText, AChangedUploadSourceRepeatsAndIsToldAsTheSessionsRefusal) {
    const MTPProtocolError refusal = MTPProtocolError::unsupported(
        QT_TRID_NOOP("The upload source changed after the transfer was prepared. Start a new upload."));
    ASSERT_TRUE(UploadSourceChanged::refusesChangedSource(refusal));
    // The same refusal, once bare and once wrapped: the wrapper's type is what makes the failure
    // certain to repeat.
    EXPECT_FALSE(failureCertainlyRepeats(std::make_exception_ptr(refusal)));
    const std::exception_ptr changed = std::make_exception_ptr(UploadSourceChanged(refusal));
    EXPECT_TRUE(failureCertainlyRepeats(changed));
    for (const char* language : {"en", "ru", "es", "pt-BR"})
        EXPECT_EQ(inLanguage(language, [&] { return describeFailure(changed); }).toStdString(),
                  inLanguage(language, [&] { return refusal.errorDescription(); }).toStdString())
            << language;
    try {
        // Code that knows nothing of the wrapper catches the base class. Were the wrapper not
        // derived from it, the exception would leave the test body and fail the test.
        std::rethrow_exception(changed);
    } catch (const MTPProtocolError& caught) {
        EXPECT_EQ(caught, refusal);
        EXPECT_EQ(caught.englishDescription(), refusal.englishDescription());
        EXPECT_EQ(caught.errorDomain(), refusal.errorDomain());
    }
    // The refusals a retry can mend are not it.
    EXPECT_FALSE(UploadSourceChanged::refusesChangedSource(MTPProtocolError::unsupported(
        QT_TRID_NOOP("The destination changed after replacement was reviewed. Refresh the folder and try "
                     "again."))));
}

} // namespace
} // namespace kestrune::testing
