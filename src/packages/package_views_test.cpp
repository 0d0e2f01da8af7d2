/*
 * Tests the sheet that asks where to install packages, the rule functions behind its texts and
 * decisions, and the alert that lists macOS metadata files. Small builders make requests and
 * storages out of names and numbers, and a package's name alone settles its kind and group. The
 * rule tests call static functions without a widget; the sheet tests build a real widget whose
 * callbacks write into the fixture, then send it keys and read what was recorded. Widgets are
 * looked up by object name, so those names are part of what the tests rely on. Tests that change
 * the shared interface settings put the earlier store back when they end.
 */
#include "base/localization.h"
#include "packages/mac_metadata_alert_view.h"
#include "packages/package_install_sheet.h"
#include "packages/package_install_sheet_rules.h"
#include "ui/testing/render_capture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Decimal, not 2^30: 150 * gigabyte is 150,000,000,000 bytes, which is why the type has 64 bits.
constexpr quint64 gigabyte = 1000ull * 1000 * 1000;

// The description is read as UTF-8. A capacity of 0 is how the tests describe a destination that
// reports no capacity, and free space then carries no meaning.
MTPStorage storage(quint32 id, const char* description, quint64 capacity, quint64 freeSpace) {
    MTPStorage result;
    result.id = id;
    result.description = QString::fromUtf8(description);
    result.capacity = capacity;
    result.freeSpace = freeSpace;
    return result;
}

// Kind, title ID and group key come from classify(), so a test picks them through the file name
// and cannot build a package whose name contradicts its kind. The path is only text: no file is
// created under it.
LocalPackage package(const QString& name, quint64 size) {
    const PackageInstallRequest::Classification classification = PackageInstallRequest::classify(name);
    return LocalPackage{
        QStringLiteral("/chosen/") + name, size,        classification.kind, classification.titleID,
        classification.groupKey,           std::nullopt};
}

// One package carries the whole total, so the total is also the size to be sent. Tests that need
// another set replace or extend the packages afterwards.
PackageInstallRequest request(quint64 total, QList<MTPStorage> destinations) {
    PackageInstallRequest result;
    result.packages = {package(QStringLiteral("Super Game [0100ABCD12340000].nsp"), total)};
    result.destinations = std::move(destinations);
    return result;
}

TEST(PackageInstallSheetRules, TheChosenDestinationMustReportEnoughSpaceUnlessItReportsNoCapacity) {
    struct Case {
        const char* label;
        MTPStorage destination;
        bool insufficient;
    };
    const quint64 total = 150 * gigabyte;
    // The 150 GB to send are held against 100 GB, exactly 150 GB and one byte more: only the first
    // is short, so equal space is enough. In the last case 0 bytes free would be short too, but a
    // capacity of 0 switches the comparison off.
    const QList<Case> cases = {
        {"lower", storage(3, "SD Card install", 500 * gigabyte, 100 * gigabyte), true},
        {"equal", storage(3, "SD Card install", 500 * gigabyte, total), false},
        {"more", storage(3, "SD Card install", 500 * gigabyte, total + 1), false},
        {"no capacity reported", storage(3, "SD Card install", 0, 0), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        const PackageInstallRequest shown = request(total, {test.destination});
        EXPECT_EQ(PackageInstallSheetRules::insufficientSpace(shown, 3), test.insufficient);
        // A selection that names no destination is never short.
        EXPECT_FALSE(PackageInstallSheetRules::insufficientSpace(shown, 9));
    }
    // Without destinations there is nothing to preselect, and 0 stands for that.
    EXPECT_EQ(PackageInstallSheetRules::initialSelection(request(1, {})), 0u);
}

TEST(PackageInstallSheetRules, ADestinationShowsItsFreeSpaceOnlyWithAReportedCapacity) {
    // The 5 free bytes must not appear, because the capacity beside them is 0.
    EXPECT_EQ(PackageInstallSheetRules::destinationLabel(storage(3, "SD Card install", 0, 5)),
              QStringLiteral("SD Card install"));
    // The spaces around the description are trimmed. The expected size comes from byteCount()
    // itself, so this checks how the label is put together and not how a number is written.
    EXPECT_EQ(PackageInstallSheetRules::destinationLabel(storage(3, " SD Card install ", 10, 5)),
              QStringLiteral("SD Card install — ") + PackageInstallSheetRules::byteCount(5) +
                  QStringLiteral(" free"));
}

// The names the sentence lists stand in the quotes the sentence itself uses in each language: a
// Russian sentence in «…» with names in “…” reads as two kinds of quotes in one line.
TEST(PackageInstallSheetRules, PackagesAlreadyThereAreNamedInTheQuotesOfTheLanguage) {
    const std::shared_ptr<SettingsStore> before = interfaceSettingsStore();
    // Runs however the test is left, so a language set in the loop below cannot reach later tests.
    const auto restore = qScopeGuard([&] { setInterfaceSettingsStore(before); });
    const std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    setInterfaceSettingsStore(store);
    PackageInstallRequest shown = request(1, {storage(3, "SD Card install", 0, 0)});
    shown.packages.append(package(QStringLiteral("Other [0100ABCD12350000].nsp"), 1));
    // Keyed by storage ID 3 and written in lower case, while the chosen packages have capitals.
    // The expected texts show the capitals: names match ignoring case, and the sentence takes the
    // spelling of the chosen file.
    shown.presentNames[3] = {QStringLiteral("super game [0100abcd12340000].nsp"),
                             QStringLiteral("other [0100abcd12350000].nsp")};
    struct Case {
        const char* language;
        const char* expected;
    };
    // These are fragments, since the check is contains(). English and Russian also pin the words
    // around the list; Spanish and Portuguese pin the quotes, the list and the closing full stop.
    const Case cases[] = {
        {"en", "Already in “SD Card install”: “Super Game [0100ABCD12340000].nsp”, “Other "
               "[0100ABCD12350000].nsp”. DBI does not take"},
        {"ru", "Уже есть в «SD Card install»: «Super Game [0100ABCD12340000].nsp», «Other "
               "[0100ABCD12350000].nsp». DBI не принимает"},
        {"es", "«SD Card install»: «Super Game [0100ABCD12340000].nsp», «Other [0100ABCD12350000].nsp»."},
        {"pt-BR", "“SD Card install”: “Super Game [0100ABCD12340000].nsp”, “Other [0100ABCD12350000].nsp”."},
    };
    for (const Case& test : cases) {
        store->setValue(QStringLiteral("language"), QString::fromLatin1(test.language));
        // No text at all becomes an empty string, which contains none of the fragments, so the
        // case fails with its language named instead of reading an empty optional.
        const QString text = PackageInstallSheetRules::presentPackagesText(shown, 3).value_or(QString());
        EXPECT_TRUE(text.contains(QString::fromUtf8(test.expected)))
            << test.language << ": " << text.toStdString();
    }
}

// Records what a sheet reports through its callbacks: what was sent and where, how often it was
// cancelled, and the title of each warning card it asked for. The callbacks hold a pointer to the
// fixture, so a sheet must not outlive it; the tests keep theirs in local variables.
class PackageInstallSheetTest : public ::testing::Test {
protected:
    std::unique_ptr<PackageInstallSheet> sheet(PackageInstallRequest shown) {
        PackageInstallSheet::Actions actions;
        actions.send = [this](PackageInstallRequest sent, MTPStorage destination) {
            // The parameter hides the member of the same name, so this-> is what makes the record
            // land in the fixture.
            this->sent.append({sent, destination});
        };
        actions.cancel = [this] { ++cancels; };
        // Stands in for the real card: a plain label of fixed size, so the layout does not depend
        // on the warning's text. It is returned without a parent, and whoever receives it has to
        // adopt it.
        const auto card = [this](const ReliabilityWarning& warning) {
            cardTitles.append(warning.title);
            auto* stand = new QLabel(warning.title);
            stand->setFixedSize(410, 60);
            return stand;
        };
        return std::make_unique<PackageInstallSheet>(std::move(shown), actions, card, nullptr);
    }
    // sendEvent() delivers before it returns, so a test can check the effect on its next line. The
    // event goes straight to the given widget, whichever one has the focus.
    static void press(QWidget& widget, int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&widget, &down);
    }

    QList<QPair<PackageInstallRequest, MTPStorage>> sent;
    int cancels = 0;
    QStringList cardTitles;
};

TEST_F(PackageInstallSheetTest, TooLittleSpaceBlocksSendingUntilABetterDestinationIsChosen) {
    const MTPStorage small = storage(3, "SD Card install", 500 * gigabyte, 100 * gigabyte);
    const MTPStorage roomy = storage(5, "NAND install", 0, 0);
    const std::unique_ptr<PackageInstallSheet> view = sheet(request(150 * gigabyte, {small, roomy}));
    auto* send = view->findChild<QAbstractButton*>(QStringLiteral("sendButton"));
    auto* explanation = view->findChild<QLabel*>(QStringLiteral("installExplanation"));
    ASSERT_TRUE(send && explanation);
    // The sheet opens on storage 3 although it is short, with 100 GB free against 150 GB to send;
    // it does not move on to the other destination by itself.
    EXPECT_EQ(view->selectedStorageID(), 3u);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(explanation->text(),
              QStringLiteral("This destination does not have enough reported free space."));
    // A disabled button does not prove that the keyboard is blocked too, so Return is tried as
    // well.
    press(*view, Qt::Key_Return);
    EXPECT_TRUE(sent.isEmpty());

    // Index 1 is storage 5, following the order of the destinations in the request. It reports no
    // capacity and therefore does not count as short.
    view->findChild<QComboBox*>(QStringLiteral("destinationPicker"))->setCurrentIndex(1);
    EXPECT_EQ(view->selectedStorageID(), 5u);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(explanation->text().startsWith(QStringLiteral("Kestrune sends the packages to DBI")));
    press(*view, Qt::Key_Return);
    // One record in total: the Return pressed while space was short left nothing behind that is
    // sent later.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].second, roomy);
    EXPECT_EQ(sent[0].first, view->request());
    EXPECT_EQ(cancels, 0);
}

TEST_F(PackageInstallSheetTest, ShowsTheFirstFourWarningsAndNoAreaWithoutWarnings) {
    PackageInstallRequest risky = request(10, {storage(3, "SD Card install", 0, 0)});
    // Two families, each an update alone twice over, and an unknown file: six warnings.
    risky.packages = {package(QStringLiteral("Alpha [0100000000010800].nsp"), 1),
                      package(QStringLiteral("Alpha v2 [0100000000010800].nsp"), 1),
                      package(QStringLiteral("Beta [0100000000020800].nsp"), 1),
                      package(QStringLiteral("Beta v2 [0100000000020800].nsp"), 1),
                      package(QStringLiteral("Mystery.nsp"), 1)};
    // Alpha and Beta each give two warnings, no base and multiple updates, which makes four; the
    // unknown file adds the fifth and the number of groups the sixth. Names differ within each
    // pair, so no duplicate warning joins them.
    ASSERT_EQ(risky.packageWarnings().size(), 6);
    const std::unique_ptr<PackageInstallSheet> view = sheet(risky);
    // The request still holds six warnings; the limit of four belongs to the sheet, which asks for
    // no card beyond it.
    EXPECT_EQ(cardTitles.size(), 4);
    EXPECT_NE(view->findChild<QScrollArea*>(QStringLiteral("warningScroll")), nullptr);
    render::renderInAppearance(*view, QStringLiteral("package-install-sheet"), false);
    render::renderInAppearance(*view, QStringLiteral("package-install-sheet"), true);

    // The titles pile up over all sheets of one fixture, so without this the second sheet would
    // seem to have made four cards.
    cardTitles.clear();
    const std::unique_ptr<PackageInstallSheet> calm =
        sheet(request(10, {storage(3, "SD Card install", 0, 0)}));
    EXPECT_TRUE(cardTitles.isEmpty());
    EXPECT_EQ(calm->findChild<QScrollArea*>(QStringLiteral("warningScroll")), nullptr);
}

// Every kind's row draws its symbol: a shape, not an empty square and not a look-alike of the
// replacement character. Drawn in English and Russian at two text sizes, light and dark.
TEST_F(PackageInstallSheetTest, EveryPackageKindShowsItsSymbol) {
    // The tests after this one read the interface settings they started with.
    const std::shared_ptr<SettingsStore> before = interfaceSettingsStore();
    const auto restore = qScopeGuard([&] { setInterfaceSettingsStore(before); });
    render::forEachLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        PackageInstallRequest kinds = request(10, {storage(3, "SD Card install", 0, 0)});
        // One name for each kind: no title ID at all, then IDs ending in 0000, 0800 and 1001 for
        // base, update and DLC.
        kinds.packages = {package(QStringLiteral("Mystery.nsp"), 1),
                          package(QStringLiteral("Alpha [0100000000010000].nsp"), 1),
                          package(QStringLiteral("Alpha v2 [0100000000010800].nsp"), 1),
                          package(QStringLiteral("Alpha DLC [0100000000011001].nsp"), 1)};
        const std::unique_ptr<PackageInstallSheet> view = sheet(kinds);
        view->show();
        const QList<QWidget*> rows = view->findChildren<QWidget*>(QStringLiteral("packageRow"));
        // A failed ASSERT leaves only this call of the lambda, not the whole test.
        ASSERT_EQ(rows.size(), 4);
        QStringList kindLabels;
        for (QWidget* row : rows) {
            kindLabels.append(row->findChild<QLabel*>(QStringLiteral("packageKind"))->text());
            // The symbol has to be the first item of the row's layout; with another widget in
            // front, the pixels of that one would be counted.
            QWidget* symbol = row->layout()->itemAt(0)->widget();
            ASSERT_NE(symbol, nullptr);
            const QImage image = symbol->grab().toImage();
            // The corner pixel serves as background, so a symbol must leave that corner empty. A
            // square of one colour then counts 0 and fails, since more than 20 pixels have to
            // differ.
            const QColor background = image.pixelColor(0, 0);
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    drawn += image.pixelColor(x, y) != background ? 1 : 0;
            EXPECT_GT(drawn, 20) << kindLabels.last().toStdString();
        }
        // Two kinds sharing one label would leave three here, so this also shows that the kinds
        // can be told apart by their text.
        kindLabels.removeDuplicates();
        EXPECT_EQ(kindLabels.size(), 4) << kindLabels.join(QStringLiteral(", ")).toStdString();
        for (const bool dark : {false, true})
            render::renderInAppearance(*view, QStringLiteral("package-kinds-") + variant, dark);
        // The list scrolled to its end, where the file of no known kind stands.
        for (QWidget* parent = rows.last()->parentWidget(); parent; parent = parent->parentWidget()) {
            // Stops at the nearest scroll area above the row, which is the one that moves it; any
            // further out is left alone.
            if (auto* scroll = qobject_cast<QScrollArea*>(parent)) {
                scroll->ensureWidgetVisible(rows.last());
                break;
            }
        }
        for (const bool dark : {false, true})
            render::renderInAppearance(*view, QStringLiteral("package-kinds-end-") + variant, dark);
    });
}

TEST_F(PackageInstallSheetTest, EscapeCancels) {
    const std::unique_ptr<PackageInstallSheet> view =
        sheet(request(10, {storage(3, "SD Card install", 0, 0)}));
    press(*view, Qt::Key_Escape);
    // Exactly one call: a key handled both by the sheet and by a button would count two.
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(sent.isEmpty());
}

TEST(MacMetadataAlertView, CancelIsTheDefaultAndTheListNeitherWrapsNorEdits) {
    PackageOps::CleanupAlert alert;
    alert.message = QStringLiteral("Remove 2 macOS metadata files?");
    alert.informativeText = QStringLiteral("Folder: SD Card/\nTotal size: 6 kB");
    // The 200 letters make a line far wider than the list, so wrapping would show in the rendered
    // picture.
    alert.fileList = QStringLiteral("/._a  (4 kB) — Original missing\n/a/very/long/path/") +
                     QString(200, u'x') + QStringLiteral("/.DS_Store  (2 kB)");
    alert.buttons = {QStringLiteral("Cancel"), QStringLiteral("Remove 2 files")};
    // The box is inspected without being run, so no modal loop waits for an answer.
    const std::unique_ptr<QMessageBox> box = MacMetadataAlertView::make(alert);
    // With Cancel as default, pressing Return without reading does not remove files.
    EXPECT_EQ(box->defaultButton(), box->findChild<QPushButton*>(QStringLiteral("cancelButton")));
    auto* list = box->findChild<QPlainTextEdit*>(QStringLiteral("metadataFileList"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isReadOnly());
    EXPECT_EQ(list->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(list->size(), QSize(520, 240));
    // The list must hold the text unshortened, long path included, because it is what the user
    // agrees to remove.
    EXPECT_EQ(list->toPlainText(), alert.fileList);
    EXPECT_EQ(list->accessibleName(), QStringLiteral("Files to remove"));
    render::renderInAppearance(*box, QStringLiteral("mac-metadata-alert"), false);
    render::renderInAppearance(*box, QStringLiteral("mac-metadata-alert"), true);
}

} // namespace
} // namespace kestrune
