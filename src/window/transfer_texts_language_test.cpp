/*
 * Runs real uploads and a download against a simulated console, brings each to a chosen end, and
 * reads the texts off freshly built views in four languages. The language lives in one in-memory
 * settings store that the fixture makes the interface's own, so changing it there changes both
 * what the views show and what the expected texts say. Expected texts are therefore kept as
 * functions and looked up at the moment of comparison. Beside the exact comparisons, the texts
 * gathered from the views are searched for pieces of the other languages. The last tests do the
 * same for a folder removed midway and for a queue restored from a journal.
 */
#include "base/failure_reason.h"
#include "base/localization.h"
#include "base/settings_store.h"
#include "session/name_rules.h"
#include "testing/send_object_pause.h"
#include "transfer_commands/journal_restoration.h"
#include "transfer_commands/testing/upload_commands_fixture.h"
#include "transfer_commands/transfer_commands.h"
#include "ui/testing/render_capture.h"
#include "window/main_window_rules.h"
#include "window/reliability_warning_card.h"
#include "window/transfer_card.h"
#include "window/transfer_panel_model.h"
#include "window/transfer_panel_rules.h"
#include "window/transfer_queue_list_view.h"
#include "window/transfer_queue_row.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>

// What the transfer card, its earlier items and what the transfers raise beside it (warning cards,
// the alert, the notice) say after the user chose another language. Every kind of ending an item can
// be given is made on the simulated console in one language; the window then shows it in each
// language in turn, and each time every text it shows reads in that language alone.
namespace kestrune::testing::upload_testing {
namespace {

// The test of the endings picks from this list with an index modulo 4, its present length, so the
// two change together.
const char* const interfaceLanguages[] = {"en", "ru", "es", "pt-BR"};

// A code that is not known falls back to English and does not fail.
AppLanguage languageOf(const QString& raw) {
    return AppLanguage::fromRawValue(raw).value_or(AppLanguage::english);
}

// Finds in a text shown in one language a piece of a text of another: the parts of the tables'
// texts between their placeholders, long enough to say which language they are in, that no text of
// the shown language holds.
class LanguageMix {
public:
    // Takes the ids from the Russian table and looks each one up in the four languages. Plural
    // messages are left out, since their wording depends on a number. The lookups name their
    // language, so the result does not hang on the language set while this runs.
    LanguageMix() {
        QStringList ids;
        QFile table(QStringLiteral(KESTRUNE_TRANSLATIONS_DIR) + QStringLiteral("/kestrune_ru.ts"));
        EXPECT_TRUE(table.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&table);
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("message") &&
                xml.attributes().value(QLatin1String("numerus")) != QLatin1String("yes"))
                ids.append(xml.attributes().value(QLatin1String("id")).toString());
        }
        EXPECT_FALSE(xml.hasError());
        // With few or no ids there would be no pieces to find, and each later search would pass
        // without having checked a thing.
        EXPECT_GT(ids.size(), 100);
        QHash<QString, QString> all;
        QHash<QString, QStringList> pieces;
        for (const char* raw : interfaceLanguages) {
            const QString language = QString::fromLatin1(raw);
            QStringList forms;
            for (const QString& id : std::as_const(ids))
                forms.append(localized(id, languageOf(language)));
            // One string for each language, so that a single search tells whether a piece occurs
            // anywhere in it; the line break keeps neighbouring texts from running together.
            all.insert(language, forms.join(QLatin1Char('\n')));
            // “Could not create the folder “%1”.” splits into a first piece of 29 characters,
            // which is kept, and a second of 2, which is dropped: a piece that short could turn up
            // in any language.
            for (const QString& form : std::as_const(forms))
                for (const QString& piece : form.split(placeholder()))
                    if (piece.trimmed().size() >= 20)
                        pieces[language].append(piece.trimmed());
        }
        // A second pass, because the pieces of the other languages must all have been gathered
        // before they can be held against the texts of this one.
        for (const char* raw : interfaceLanguages) {
            const QString shown = QString::fromLatin1(raw);
            // The reference stays valid through the loops below, as they add nothing to the outer
            // hash.
            QSet<QString>& foreign = foreign_[shown];
            for (const char* other : interfaceLanguages)
                if (shown != QLatin1String(other))
                    for (const QString& piece : pieces.value(QString::fromLatin1(other)))
                        if (!all.value(shown).contains(piece))
                            foreign.insert(piece);
        }
    }

    // A piece of another language in `text`, shown in `language`; nothing when it has none.
    std::optional<QString> foreignPiece(const QString& text, const QString& language) const {
        // A language that was not among the four has no set here and so yields nothing.
        for (const QString& piece : foreign_.value(language))
            if (text.contains(piece))
                return piece;
        return std::nullopt;
    }

private:
    // Matches %n, %Ln and numbered placeholders such as %1 or %12; the expression is built once,
    // at the first call.
    static const QRegularExpression& placeholder() {
        static const QRegularExpression pattern(QStringLiteral("%L?n|%\\d+"));
        return pattern;
    }

    QHash<QString, QSet<QString>> foreign_;
};

// Built at the first call and then shared by the tests, since building it reads the whole table
// and looks each text up four times.
const LanguageMix& languageMix() {
    static const LanguageMix mix;
    return mix;
}

// What the window shows of the transfers, read off views built anew (as the window builds its
// content anew when the language changes).
struct Shown {
    // The line each row of the card shows under the item's name, by name: the current batch's and
    // the earlier items'.
    QHash<QString, QString> details;
    // Both hashes are keyed by the item's name, so a row read twice while scrolling takes one
    // entry, and two items of one name could not be told apart.
    QHash<QString, QString> earlierDetails;
    // The titles of the warning cards, the alert's message and the notice.
    QStringList warningTitles;
    // Stays empty when the model has no error message; the same goes for the notice when there is
    // none.
    QString alert;
    QString notice;
    // Every text: labels, buttons, tooltips, accessible names and descriptions.
    QStringList texts;
    // "Retry from Beginning" is there to press.
    bool retryOffered = false;
};

// Visibility is asked relative to `root`, which lets this read a card that was itself not shown on
// screen. Children hidden inside it are passed over, while `root` is taken in any case.
void collectTexts(const QWidget& root, QStringList& texts) {
    const auto add = [&](const QString& text) {
        if (!text.trimmed().isEmpty())
            texts.append(text);
    };
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>())
        if (child->isVisibleTo(&root))
            widgets.append(child);
    for (const QWidget* widget : std::as_const(widgets)) {
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            add(label->text());
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            add(button->text());
        // Tooltips may be rich text: without its markup the text can be compared, and a tag or an
        // entity cannot split a piece that is searched for.
        add(QTextDocumentFragment::fromHtml(widget->toolTip()).toPlainText());
        add(widget->accessibleName());
        add(widget->accessibleDescription());
    }
}

// The upload fixture with the commands and the panel model the transfer card needs, and with a
// language that can be changed while a finished queue stays as it is.
class TransferTextsTest : public UploadCommandsTest {
protected:
    // The base class comes first, as the commands and the panel are built on its console. Each
    // set-up starts in English, also the one within a restart.
    void SetUp() override {
        UploadCommandsTest::SetUp();
        interface->setValue(QStringLiteral("language"), QStringLiteral("en"));
        setInterfaceSettingsStore(interface);
        TransferCommands::Options options;
        options.temporaryRoot = console->dataPath(QStringLiteral("tmp"));
        transferCommands = std::make_unique<TransferCommands>(*console->engine, *executor, browser,
                                                              console->dialogs, fileDialogs, options);
        panel = std::make_unique<EngineTransferPanelModel>(
            *console->engine, [this](const QList<QUuid>& ids) { transferCommands->retryTransfers(ids); });
    }
    // The panel goes first because its retry callback calls the commands; both refer to the
    // console's engine, so both go before the base class's teardown. The interface lets go of the
    // store last.
    void TearDown() override {
        panel.reset();
        transferCommands.reset();
        UploadCommandsTest::TearDown();
        setInterfaceSettingsStore(nullptr);
    }
    // A fresh console, model and engine.
    void restart() {
        // Runs the teardown and set-up within one test, so the fixture object is the same one and
        // what its fields gathered from the earlier run has to be cleared by hand. A trigger left
        // behind could otherwise fire in the next run.
        TearDown();
        link.reset();
        triggers.clear();
        started.clear();
        disconnects.clear();
        restoredAfterStaleHandle.clear();
        SetUp();
    }
    // Takes effect for views built afterwards and for expected texts looked up afterwards; the
    // queue is not touched.
    void setLanguage(const QString& language) { interface->setValue(QStringLiteral("language"), language); }

    // Three files of 100,000 bytes for the folder Music, which the browser shows; the console's
    // transport can be made to fail or hold.
    void connectWithMusicShown() {
        // The order matters: the folder must exist before it is looked up, the transport that can
        // fail must be in place before the connection is made, and the folder's id is asked for
        // once connected. The browser then stands in Music, which makes it the destination.
        QDir().mkpath(device(QStringLiteral("Music")));
        for (const QString& name : names)
            writeFile(local(name), pattern(100000));
        useFailingTransport();
        connect();
        const MTPObject music = console->object(QStringLiteral("Music"));
        browser.navigate(BrowserLocation{sdCard, {{music.id, QStringLiteral("Music")}}});
    }
    // Tells whether the upload was taken on, not how it ended; runOver waits for the end.
    bool uploadAll() {
        QStringList paths;
        for (const QString& name : names)
            paths.append(local(name));
        return uploads->upload(sources(paths));
    }
    // Holds the second item halfway through its device work.
    void holdSecondItem() {
        // To be called before the upload. The calls made between the start of the first item and
        // that of the second are what one file takes, and the files are equally long: if the first
        // took 20 calls, the hold is asked for at 10. The count is shared because the callbacks
        // run after this function has returned.
        auto firstStart = std::make_shared<quint64>(0);
        onceItemIs(0, State::transferring, [this, firstStart] { *firstStart = link->calls(); });
        onceItemIs(1, State::transferring,
                   [this, firstStart] { link->holdAtCall((link->calls() - *firstStart) / 2); });
    }
    // Waits for the engine's transfer and for the model's operation task, since the texts are read
    // only once both are over. Needs a held link to be released first.
    bool runOver() {
        return pumpUntil(
            [&] { return !console->engine->isTransferring() && !console->model->hasOperationTask(); });
    }

    // Builds the card, the warning cards and the notice anew at each call and reads them. With a
    // name in `drawnAs` the card is also rendered in the light and the dark appearance.
    Shown shown(const QString& drawnAs = {}) {
        Shown result;
        TransferCard card(console->engine->transferQueueStore(), console->engine->transferHistoryStore(),
                          *panel);
        card.resize(TransferPanelRules::cardWidth, 900);
        card.show();
        QCoreApplication::processEvents();
        // The recent transfers open, so that their rows are read too.
        for (QToolButton* button : card.findChildren<QToolButton*>())
            if (button->isCheckable() && button->isVisibleTo(&card))
                button->setChecked(true);
        // Opening a section changes the layout, so events run again before anything is read.
        QCoreApplication::processEvents();
        if (!drawnAs.isEmpty()) {
            for (const bool dark : {false, true})
                EXPECT_FALSE(render::renderInAppearance(card, drawnAs, dark).isNull());
        }
        collectTexts(card, result.texts);
        for (const QAbstractButton* button : card.findChildren<QAbstractButton*>())
            result.retryOffered =
                result.retryOffered ||
                (button->isVisibleTo(&card) && button->text() == localized("Retry from Beginning"));
        // The lists make rows only for what is in view: each is scrolled through.
        const QWidget* earlier = card.findChild<QWidget*>(QStringLiteral("earlierTransfers"));
        for (TransferQueueListView* list : card.findChildren<TransferQueueListView*>()) {
            if (!list->isVisibleTo(&card))
                continue;
            QScrollBar* bar = list->verticalScrollBar();
            // Has no condition of its own: the loop ends below, after the last position was read.
            // With a maximum of 250 and a page of 100 it reads at 0, 100, 200 and 250. The step is
            // at least 1, so that a page step of 0 still moves on.
            for (int at = bar->minimum();; at = std::min(bar->maximum(), at + std::max(1, bar->pageStep()))) {
                bar->setValue(at);
                // Lets the list make the rows for the new position before they are searched for.
                QCoreApplication::processEvents();
                for (const TransferQueueRow* row : list->findChildren<TransferQueueRow*>()) {
                    if (!row->isVisibleTo(list))
                        continue;
                    // Where two positions overlap a row's texts are gathered twice, which does no
                    // harm, as they are only searched.
                    collectTexts(*row, result.texts);
                    // The tooltip holds the whole line the row may cut: the name, then the error.
                    const QString tip = QTextDocumentFragment::fromHtml(row->toolTip()).toPlainText();
                    (earlier && earlier->isAncestorOf(list) ? result.earlierDetails : result.details)
                        .insert(tip.section(QLatin1Char('\n'), 0, 0), tip.section(QLatin1Char('\n'), 1));
                }
                if (at >= bar->maximum())
                    break;
            }
        }
        for (const ReliabilityWarning& warning : console->model->reliabilityWarnings()) {
            ReliabilityWarningCard warningCard(warning);
            result.warningTitles.append(warningCard.titleLabel()->text());
            collectTexts(warningCard, result.texts);
        }
        // Only the model's error message is handed in and the other two sources stay empty, so an
        // alert found here comes from that message.
        if (const std::optional<PresentedAlert> alert =
                PresentedAlert::current(std::nullopt, console->model->errorMessage(), std::nullopt)) {
            const AlertLook look = alertLook(*alert, false);
            result.alert = look.message;
            result.texts << look.title << look.message;
            for (const AlertButton& button : look.buttons)
                result.texts << button.title;
        }
        if (const std::optional<QString> notice = console->model->noticeMessage()) {
            // The labels are joined without a separator, so a comparison with the expected notice
            // also notices a further label that carries text.
            NoticeCard noticeCard(*notice, console->model->noticeKind());
            for (const QLabel* label : noticeCard.findChildren<QLabel*>())
                result.notice += label->text();
            collectTexts(noticeCard, result.texts);
        }
        return result;
    }

    // Held in memory, so the tests change no stored settings. It outlives a restart, which sets
    // its language back to English.
    std::shared_ptr<SettingsStore> interface = SettingsStore::inMemory();
    std::unique_ptr<TransferCommands> transferCommands;
    std::unique_ptr<EngineTransferPanelModel> panel;
    // The order of the upload: b.bin is the second item, the one holdSecondItem stops, and c.bin
    // is the one still waiting behind it.
    const QStringList names{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
};

using Write = std::function<QString()>;

// Looks the text up at each call and not here, so that one expected text serves for every
// language. Just the pointer is kept, hence string literals are passed.
Write text(const char* english) {
    return [english] { return localized(english); };
}

// One way an item ends, made on a fresh console, and what the window then says of it, each text
// written in the language of now.
struct Ending {
    struct Detail {
        QString name;
        // The line under the item's name.
        Write line;
        // Still offered for a retry: a new batch shows it under "From earlier transfers".
        bool staysForRetry = true;
    };
    const char* name;
    // Runs on a connected console with Music shown and the language of the making already set. A
    // failed ASSERT inside leaves this function alone, so the caller has to ask for fatal failures
    // afterwards.
    std::function<void()> make;
    QList<Detail> details;
    // The titles of the warning cards.
    QList<Write> warnings = {};
    // An alert or a notice left empty is not checked at all, whereas an empty list of warnings
    // above means that no warning card may show.
    Write alert = {};
    Write notice = {};
};

// Goes on after a finding, so that each mixed text is reported, with the first foreign piece found
// in it.
void expectOneLanguage(const QStringList& texts, const QString& language) {
    for (const QString& shown : texts)
        if (const std::optional<QString> piece = languageMix().foreignPiece(shown, language))
            ADD_FAILURE() << "“" << shown.toStdString() << "” holds “" << piece->toStdString() << "”";
}

// Each ending is made once and then shown six times without being run again, which proves that the
// texts follow the language and were not fixed at the failure. Endings that leave something to
// retry are shown another six times after a small new batch has pushed them among the earlier
// items.
TEST_F(TransferTextsTest, EveryEndingOfAnItemReadsInTheLanguageShownNow) {
    const QString a = QStringLiteral("a.bin");
    const QString b = QStringLiteral("b.bin");
    const QString c = QStringLiteral("c.bin");
    const Write connectionLost = text(QT_TRID_NOOP(
        "Connection lost. Retry starts from the beginning; byte-range resume is not available."));
    const Write asleep = text(QT_TRID_NOOP(
        "Computer went to sleep. Retry starts from the beginning; byte-range resume is not available."));
    const Write notSent = text(QT_TRID_NOOP("Not sent: the upload stopped before this item."));
    const Write changedAfterPrepared =
        text(QT_TRID_NOOP("The upload source changed after the transfer was prepared. Start a new upload."));
    const Write changedWhileRead = text(
        QT_TRID_NOOP("The upload source changed while it was being read. The destination was not replaced."));
    // The refusal is dereferenced unchecked, which rests on the console's rules refusing this
    // name; it is worked out anew at each call, in the language of that moment.
    const Write refusedName = [] { return *consoleNameRefusal(QStringLiteral("what?.bin")); };
    const Write journalRefused = text(QT_TRID_NOOP("Kestrune could not save the transfer journal. The "
                                                   "transfer was not started because recovery would be "
                                                   "unsafe."));
    const QString notAFolder = QStringLiteral("taken");
    // Asks the console for the path when the line is needed: restart makes another console, and a
    // path taken here could name the folder of the one before.
    const Write folderRefused = [this, notAFolder] {
        return withReason(
            localizedFormat("Could not create the folder “%1”.").arg(console->dataPath(notAFolder)),
            localized("A part of the path is not a folder."));
    };
    // Wraps an act that must happen while b.bin is halfway: a.bin is through, c.bin has not begun.
    // The link is released after the act, or the run could not end. An ASSERT that fails within
    // the act returns from the act alone, so the release still takes place.
    const auto whileSecondIsHeld = [this](std::function<void()> act) {
        return [this, act] {
            holdSecondItem();
            ASSERT_TRUE(uploadAll());
            ASSERT_TRUE(pumpUntil([&] { return link->isHolding(); }));
            act();
            link->release();
            ASSERT_TRUE(runOver());
        };
    };

    // An item not listed under an ending is not compared by its line, though its texts are still
    // searched for other languages.
    const QList<Ending> endings = {
        {"the source changed after the upload was prepared",
         [this] {
             ASSERT_TRUE(uploadAll());
             // One byte longer than what was prepared, 100,001 against 100,000, and written before
             // the run is waited for.
             writeFile(local(QStringLiteral("b.bin")), pattern(100001));
             ASSERT_TRUE(runOver());
         },
         {{b, changedAfterPrepared, false}},
         {},
         changedAfterPrepared},
        {"the source changed while it was read",
         whileSecondIsHeld([this] { ASSERT_TRUE(QFile::resize(local(QStringLiteral("b.bin")), 1000)); }),
         {{b, changedWhileRead, false}},
         {},
         changedWhileRead},
        {"a name the console refuses",
         [this] {
             // Uploads a file of its own; the three files made beforehand stay where they are.
             writeFile(local(QStringLiteral("what?.bin")), pattern(1000));
             ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("what?.bin"))})));
             ASSERT_TRUE(runOver());
         },
         {{QStringLiteral("what?.bin"), refusedName, false}},
         {},
         refusedName},
        {"an item the upload cannot send",
         [this] {
             const QString folder = local(QStringLiteral("Album"));
             writeFile(folder + QStringLiteral("/photo.jpg"), pattern(1000));
             // A named pipe is neither a file nor a folder. The queue item is the whole folder
             // Album, so its line says that it was not sent, while the alert says what was wrong.
             ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0600), 0);
             ASSERT_TRUE(uploads->upload(sources({folder})));
             ASSERT_TRUE(runOver());
         },
         {{QStringLiteral("Album"), notSent}},
         {},
         text(QT_TRID_NOOP("The upload source contains an unsupported item."))},
        {"the connection lost while an item is sent",
         whileSecondIsHeld([this] { console->controller->disconnect(true); }),
         {{b, connectionLost}, {c, connectionLost}}},
        {"a cancel after the item started",
         whileSecondIsHeld([this] { console->engine->cancelTransfer(); }),
         {{b, text(QT_TRID_NOOP("Cancellation occurred after the transfer started. Inspect the destination "
                                "before retrying."))}},
         {},
         {},
         text(QT_TRID_NOOP("Upload cancelled"))},
        {"a cancel the device did not finish",
         whileSecondIsHeld([this] {
             // The link is still held while the test's clock passes the watchdog's delay, so the
             // device has no chance to finish the cancel in time.
             console->engine->cancelTransfer();
             clock.advance(TransferEngine::cancelWatchdogDelay);
         }),
         {{b, text(QT_TRID_NOOP("Cancellation timed out. Kestrune closed the USB session; inspect the "
                                "destination before retrying."))}},
         {text(QT_TRID_NOOP("Transfer stopped by recovery watchdog"))}},
        {"the destination folder deleted behind the queue",
         [this] {
             // Set before the upload, so that it is there when b.bin starts. The line expected is
             // that of c.bin, the item that follows the removal.
             onceItemIs(1, State::transferring,
                        [this] { ASSERT_TRUE(QDir(device(QStringLiteral("Music"))).removeRecursively()); });
             ASSERT_TRUE(uploadAll());
             ASSERT_TRUE(runOver());
         },
         {{c,
           text(QT_TRID_NOOP(
               "The queue stopped after a stale device handle. Inspect the destination before retrying."))}},
         {text(QT_TRID_NOOP("Transfer destination handle expired"))}},
        {"the computer went to sleep",
         whileSecondIsHeld([this] { console->model->handleSystemWillSleep(); }),
         {{b, asleep}, {c, asleep}}},
        {"a source removed before the upload began",
         [this] {
             // Unlike a source that changed, a source that is gone before the start keeps all
             // three items from being sent, a.bin included.
             ASSERT_TRUE(uploadAll());
             ASSERT_TRUE(QFile::remove(local(QStringLiteral("b.bin"))));
             ASSERT_TRUE(runOver());
         },
         {{a, notSent}, {b, notSent}, {c, notSent}}},
        {"a folder the download cannot make",
         [this, notAFolder] {
             // A plain file stands where the download needs a folder, so the folder for notes.txt
             // cannot be made.
             writeFile(console->dataPath(notAFolder), "a file");
             writeFile(device(QStringLiteral("notes.txt")), "a few words");
             TransferEngine& engine = *console->engine;
             const QList<QUuid> ids = engine.prepareTransferQueue(
                 {downloadRequest(*console, console->object(QStringLiteral("notes.txt")),
                                  console->dataPath(notAFolder) + QStringLiteral("/notes.txt"))},
                 Purpose::fileTransfer);
             ASSERT_EQ(ids.size(), 1);
             // Marked as failed by hand, without a first run, so that the retry is what meets the
             // missing folder and raises the notice.
             engine.markQueueItem(ids.value(0), State::failed);
             transferCommands->retryTransfers(ids);
             ASSERT_TRUE(runOver());
         },
         {{QStringLiteral("notes.txt"), folderRefused}},
         {},
         {},
         [] { return TransferEngine::attentionNotice(0, 1); }},
        {"a journal that cannot be written",
         [this] {
             // A folder with another inside takes the journal's place, so no file can be opened
             // for writing or renamed onto that path.
             const QString journal = console->journal->filePath();
             QFile::remove(journal);
             ASSERT_TRUE(QDir().mkpath(journal + QStringLiteral("/inside")));
             // The result is left unread: what counts here is what the items, the warning and the
             // alert say.
             uploadAll();
             ASSERT_TRUE(runOver());
         },
         {{a, journalRefused, false}, {b, journalRefused, false}, {c, journalRefused, false}},
         {text(QT_TRID_NOOP("Transfer journal unavailable"))},
         journalRefused},
    };

    // The first earlier section shown in Portuguese is also drawn for a person to look at.
    bool earlierDrawn = false;
    // The language of the making moves on with the index: the first ending is made in Spanish, the
    // second in Portuguese, the third in English, the fourth in Russian, and the fifth in Spanish
    // again.
    for (qsizetype index = 0; index < endings.size(); ++index) {
        const Ending& ending = endings.at(index);
        // Made in each language in turn, then shown in each, and in the first again.
        const QString made = QString::fromLatin1(interfaceLanguages[(index + 2) % 4]);
        SCOPED_TRACE(std::string(ending.name) + ", made in " + made.toStdString());
        const bool staysForRetry =
            std::any_of(ending.details.cbegin(), ending.details.cend(),
                        [](const Ending::Detail& detail) { return detail.staysForRetry; });
        restart();
        // After the restart, which sets English, and before anything that can write a text.
        setLanguage(made);
        connectWithMusicShown();
        ending.make();
        // An ASSERT that failed inside `make` has only left that function; without this the views
        // would be compared after half a run.
        if (HasFatalFailure())
            return;
        QStringList order{made};
        for (const char* language : interfaceLanguages)
            order.append(QString::fromLatin1(language));
        // For an ending made in Spanish the order is es, en, ru, es, pt-BR, es, so a text must
        // also come back right after the others were shown.
        order.append(made);
        for (const QString& language : std::as_const(order)) {
            SCOPED_TRACE("shown in " + language.toStdString());
            setLanguage(language);
            const Shown window = shown();
            // A name without a row reads as an empty string, so a missing row fails here too.
            for (const Ending::Detail& detail : ending.details)
                EXPECT_EQ(window.details.value(detail.name).toStdString(), detail.line().toStdString())
                    << detail.name.toStdString();
            // The card offers a retry exactly where one can work.
            EXPECT_EQ(window.retryOffered, staysForRetry);
            QStringList titles;
            for (const Write& title : ending.warnings)
                titles.append(title());
            // Joined into one string, the titles are compared in number and order as well as in
            // wording.
            EXPECT_EQ(window.warningTitles.join(QLatin1Char('\n')).toStdString(),
                      titles.join(QLatin1Char('\n')).toStdString());
            if (ending.alert) {
                EXPECT_EQ(window.alert.toStdString(), ending.alert().toStdString());
            }
            if (ending.notice) {
                EXPECT_EQ(window.notice.toStdString(), ending.notice().toStdString());
            }
            expectOneLanguage(window.texts, language);
        }

        // A new batch: what is still offered for a retry stands apart, under "From earlier
        // transfers".
        if (!staysForRetry)
            continue;
        setLanguage(made);
        // Some endings drop the connection and others keep it; a second connect is made only where
        // no lease is left.
        if (!console->controller->capturedLease())
            connect();
        // The top of the card and not Music, since one of the endings has deleted that folder.
        browser.navigate(BrowserLocation{sdCard, {}});
        // A name no ending uses, so its row cannot take the place of one that is compared.
        writeFile(local(QStringLiteral("next.bin")), pattern(10));
        ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("next.bin"))})));
        ASSERT_TRUE(runOver());
        for (const QString& language : std::as_const(order)) {
            SCOPED_TRACE("a batch later, shown in " + language.toStdString());
            setLanguage(language);
            // True at most once in the whole test, so the picture is made for the first ending
            // that reaches this point.
            const bool draws = !earlierDrawn && language == QLatin1String("pt-BR");
            earlierDrawn = earlierDrawn || draws;
            const Shown window = shown(draws ? QStringLiteral("transfer-card-earlier-in-pt-BR") : QString());
            // An item that does not stay for a retry must have no row among the earlier ones, and
            // a name without a row reads as empty.
            for (const Ending::Detail& detail : ending.details)
                EXPECT_EQ(window.earlierDetails.value(detail.name).toStdString(),
                          detail.staysForRetry ? detail.line().toStdString() : std::string())
                    << detail.name.toStdString();
            expectOneLanguage(window.texts, language);
        }
    }
}

// The console folder an upload goes to removed on the console while its bytes are on their way: the
// item fails as a folder that is gone (never as a storage that is full), and says so in the language
// shown now, whichever it was made in.
TEST_F(TransferTextsTest, AnUploadWhoseFolderIsRemovedMidwayFailsAsTheFolderGoneInEveryLanguage) {
    setLanguage(QStringLiteral("ru"));
    QDir().mkpath(device(QStringLiteral("Music")));
    writeFile(local(QStringLiteral("slot.sav")), pattern(300000));
    std::shared_ptr<SendObjectPause> pause;
    // Has to be set before connect, which is when the transport is wrapped. The wrapper is handed
    // out through `pause`, so the test can hold and release it; the check after connect shows that
    // it was put in.
    console->wrapTransport = [&pause](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
        pause = std::make_shared<SendObjectPause>(std::move(inner));
        return pause;
    };
    connect();
    ASSERT_TRUE(pause);
    const MTPObject music = console->object(QStringLiteral("Music"));
    browser.navigate(BrowserLocation{sdCard, {{music.id, QStringLiteral("Music")}}});
    // Armed only now, so that connecting and browsing are not held up.
    pause->arm(1);
    ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("slot.sav"))})));
    // Also ends when the transfer is over, so that an upload that failed early is reported at once
    // by the next line.
    ASSERT_TRUE(pumpUntil([&] { return pause->isHolding() || !console->engine->isTransferring(); }));
    ASSERT_TRUE(pause->isHolding()) << "the upload ended before its bytes were on their way";
    // While the bytes are held, so the upload has begun with a folder that existed and goes on
    // without it.
    ASSERT_TRUE(QDir(device(QStringLiteral("Music"))).removeRecursively());
    pause->release();
    ASSERT_TRUE(runOver());
    ASSERT_EQ(console->engine->transferQueue().size(), 1);
    const TransferQueueItem item = console->engine->transferQueue().first();
    // Ended without a result: the engine stops the queue where the console's folder is gone.
    EXPECT_EQ(item.state, State::interrupted);
    // Nor may the folder have come back with a part of the file in it.
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral("Music/slot.sav"))));
    // Looked up in English whatever is shown, to catch a wrong reason that was kept as a fixed
    // English text; the loop looks for it in the shown language as well.
    const QString full = localized(QT_TRID_NOOP("“not enough space”"), AppLanguage::english);
    // Ends with Russian, the language the failure was made in, after the others have been shown.
    for (const char* language : {"en", "ru", "es", "pt-BR", "ru"}) {
        SCOPED_TRACE(language);
        setLanguage(QString::fromLatin1(language));
        const Shown window = shown(QString::fromLatin1(language) == QLatin1String("es")
                                       ? QStringLiteral("transfer-card-upload-folder-gone")
                                       : QString());
        const QString detail = window.details.value(QStringLiteral("slot.sav"));
        // The reason and the advice are searched for one by one, since the line may hold more than
        // these two.
        EXPECT_TRUE(detail.contains(localized("“folder is unavailable”"))) << detail.toStdString();
        EXPECT_TRUE(detail.contains(localized("The folder was moved or deleted on the device. Go back to a "
                                              "folder that still exists and try again.")))
            << detail.toStdString();
        EXPECT_FALSE(detail.contains(localized("“not enough space”"))) << detail.toStdString();
        EXPECT_FALSE(detail.contains(full)) << detail.toStdString();
        expectOneLanguage(window.texts, QString::fromLatin1(language));
    }
}

// A journal an earlier version wrote: a failure kept only as written (in Spanish, as that version
// kept the texts it looked up at the failure), one kept in every language, an upload that was
// running when Kestrune quit, and a fixed text kept only as written (in Russian).
const char* const earlierJournal = R"({"records":[
{"batchID":"6F1C2A70-0000-4000-8000-0000000000B1","completed":5,"deviceIdentity":"057E:3000:DBI:ABC",
 "direction":"upload",
 "error":"El origen de la subida cambió mientras se leía. No se reemplazó el destino.",
 "id":"6F1C2A70-0000-4000-8000-000000000001","name":"b.bin","profile":"DBI","purpose":"fileTransfer",
 "request":{"kind":"upload","localPath":"\/home\/ana\/b.bin","parentPathNames":["Music"],"replaceExisting":false,
            "storageCapacity":1000,"storageName":"SD Card"},
 "state":"failed","total":10,"updatedAt":1760000001,"verification":"notVerified"},
{"batchID":"6F1C2A70-0000-4000-8000-0000000000B1","completed":5,"deviceIdentity":"057E:3000:DBI:ABC",
 "direction":"upload",
 "error":"Не удалось открыть «\/home\/ana\/a.bin». Нет прав доступа.",
 "errorInLanguages":{"en":"Could not open “\/home\/ana\/a.bin”. Permission denied.",
                     "es":"No se pudo abrir «\/home\/ana\/a.bin». Permiso denegado.",
                     "pt-BR":"Não foi possível abrir “\/home\/ana\/a.bin”. Permissão negada.",
                     "ru":"Не удалось открыть «\/home\/ana\/a.bin». Нет прав доступа."},
 "id":"6F1C2A70-0000-4000-8000-000000000002","name":"a.bin","profile":"DBI","purpose":"fileTransfer",
 "request":{"kind":"upload","localPath":"\/home\/ana\/a.bin","parentPathNames":["Music"],"replaceExisting":false,
            "storageCapacity":1000,"storageName":"SD Card"},
 "state":"failed","total":10,"updatedAt":1760000002,"verification":"notVerified"},
{"batchID":"6F1C2A70-0000-4000-8000-0000000000B1","completed":5,"deviceIdentity":"057E:3000:DBI:ABC",
 "direction":"upload","id":"6F1C2A70-0000-4000-8000-000000000003","name":"c.bin","profile":"DBI",
 "purpose":"fileTransfer",
 "request":{"kind":"upload","localPath":"\/home\/ana\/c.bin","parentPathNames":["Music"],"replaceExisting":false,
            "storageCapacity":1000,"storageName":"SD Card"},
 "state":"transferring","total":10,"updatedAt":1760000003,"verification":"pending"},
{"batchID":"6F1C2A70-0000-4000-8000-0000000000B1","completed":5,"deviceIdentity":"057E:3000:DBI:ABC",
 "direction":"upload",
 "error":"Соединение потеряно. Повтор начнётся с начала; продолжение с места остановки недоступно.",
 "id":"6F1C2A70-0000-4000-8000-000000000004","name":"d.bin","profile":"DBI","purpose":"fileTransfer",
 "request":{"kind":"upload","localPath":"\/home\/ana\/d.bin","parentPathNames":["Music"],"replaceExisting":false,
            "storageCapacity":1000,"storageName":"SD Card"},
 "state":"interrupted","total":10,"updatedAt":1760000004,"verification":"unknownOutcome"}
],"schema":1})";

// The same fixture, started on a data folder that already holds the journal above.
class EarlierJournalTest : public TransferTextsTest {
protected:
    // Set before the base class's set-up, so that the file is in the data folder by the time the
    // stores are made.
    void SetUp() override {
        beforeStores = [](const QString& dataFolder) {
            QFile file(dataFolder + QStringLiteral("/transfer-journal.json"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(earlierJournal);
        };
        TransferTextsTest::SetUp();
    }
};

// The queue a journal of an earlier version brings back, shown in each language: what that version
// kept in every language, and what Kestrune writes itself, read in the language of now; a failure
// it kept only as written still shows as it was written.
TEST_F(EarlierJournalTest, ShowsWhatItKeptInTheLanguageOfNowAndATextKeptOnlyAsWrittenAsItWas) {
    const QString keptAsWritten =
        QStringLiteral("El origen de la subida cambió mientras se leía. No se reemplazó el destino.");
    // What the journal holds for a.bin, written as it reads once parsed: the escaped slashes of
    // the JSON are plain ones here.
    const std::map<std::string, QString> couldNotOpen{
        {"en", QStringLiteral("Could not open “/home/ana/a.bin”. Permission denied.")},
        {"ru", QStringLiteral("Не удалось открыть «/home/ana/a.bin». Нет прав доступа.")},
        {"es", QStringLiteral("No se pudo abrir «/home/ana/a.bin». Permiso denegado.")},
        {"pt-BR", QStringLiteral("Não foi possível abrir “/home/ana/a.bin”. Permissão negada.")},
    };
    // Restores once, while the language is English; the loop then shows that one queue again and
    // again, so nothing but the language differs between the rounds.
    JournalRestoration restoration(*console->model, *console->engine, *console->controller);
    restoration.restoreQueue();
    ASSERT_EQ(console->engine->transferQueue().size(), 4);
    for (const char* language : {"en", "ru", "es", "pt-BR", "en"}) {
        SCOPED_TRACE(language);
        setLanguage(QString::fromLatin1(language));
        const Shown window = shown();
        EXPECT_EQ(window.details.value(QStringLiteral("b.bin")).toStdString(), keptAsWritten.toStdString());
        EXPECT_EQ(window.details.value(QStringLiteral("a.bin")).toStdString(),
                  couldNotOpen.at(language).toStdString());
        // The record was still transferring and has no error text of its own, so this line comes
        // from the restoration.
        EXPECT_EQ(window.details.value(QStringLiteral("c.bin")).toStdString(),
                  localized("Kestrune restarted before this transfer reached a final result. Inspect the "
                            "destination before retrying.")
                      .toStdString());
        // Kept in Russian alone, yet expected in each language, unlike the line of b.bin, which
        // stays in Spanish.
        EXPECT_EQ(window.details.value(QStringLiteral("d.bin")).toStdString(),
                  localized("Connection lost. Retry starts from the beginning; byte-range resume is not "
                            "available.")
                      .toStdString());
        // Compares the whole list, so a second warning would fail as well.
        EXPECT_EQ(window.warningTitles, QStringList{localized("Interrupted transfer recovered")});
        QStringList texts = window.texts;
        // The line kept in Spanish would count as foreign in the other three languages. Texts that
        // contain it are taken out whole, tooltips included, and what remains must be in one
        // language.
        texts.removeIf([&](const QString& text) { return text.contains(keptAsWritten); });
        expectOneLanguage(texts, QString::fromLatin1(language));
    }
}

} // namespace
} // namespace kestrune::testing::upload_testing
