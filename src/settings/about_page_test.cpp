#include "settings/about_page.h"
#include "settings/settings_kit.h"
#include "settings/testing/settings_page_render.h"
#include "testing/no_time_limit.h"
#include "updates/update_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Kind = UpdateCheckState::Kind;

ReleaseManifest release(std::optional<ReleaseInstallation> installation) {
    ReleaseManifest manifest;
    manifest.version = QStringLiteral("2.0");
    manifest.build = 80;
    manifest.sizeBytes = 1'500'000;
    manifest.installation = installation;
    return manifest;
}

// The page over a state the test sets, counting what its buttons ask for.
struct Fixture {
    UpdateCheckState state;
    std::optional<QDateTime> lastCheck;
    int checks = 0;
    int installs = 0;
    int logs = 0;
    bool copySucceeds = true;
    int copies = 0;

    AboutPage::Inputs inputs(std::chrono::milliseconds copiedFor = AboutPage::copiedDuration) {
        return {[this] { return state; },
                [this] { return lastCheck; },
                QStringLiteral("Update channel: Stable"),
                {QStringLiteral("Faster folder listings on large cards."),
                 QStringLiteral("Settings window with feedback, about and agent access pages.")},
                [this] { ++checks; },
                [this] { ++installs; },
                [this] {
                    ++copies;
                    return copySucceeds;
                },
                [this] { ++logs; },
                FeedbackBuildValues{QStringLiteral("1.4.2"), QStringLiteral("57"),
                                    QStringLiteral("3f9c2ab0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6")},
                copiedFor};
    }
};

template <class T> T* child(const QWidget& page, const char* name) {
    return page.findChild<T*>(QString::fromLatin1(name));
}

TEST(AboutPage, UpdateCardFollowsTheStateWithItsButtons) {
    Fixture fixture;
    AboutPage page(fixture.inputs());
    page.show();
    auto* title = child<QLabel>(page, "updateTitle");
    auto* lastChecked = child<QLabel>(page, "lastChecked");
    auto* check = child<QAbstractButton>(page, "checkForUpdatesButton");
    auto* install = child<QAbstractButton>(page, "installUpdateButton");
    ASSERT_TRUE(title && lastChecked && check && install);
    EXPECT_EQ(child<QLabel>(page, "versionBadge")->text(),
              QStringLiteral("Version 1.4.2 (57) \u00b7 3f9c2ab"));

    struct Row {
        UpdateCheckState state;
        bool checked;
        QString title;
        bool checkEnabled;
        std::optional<QString> install;
    };
    const std::vector<Row> rows = {
        {UpdateCheckState::idle(), false, QStringLiteral("Software Updates"), true, std::nullopt},
        {UpdateCheckState::checking(), false, QStringLiteral("Checking for updates…"), false, std::nullopt},
        {{Kind::available, {}, release(ReleaseInstallation::download)},
         true,
         QStringLiteral("Version 2.0 is available"),
         true,
         QStringLiteral("Download…")},
        {{Kind::available, {}, release(std::nullopt)},
         true,
         QStringLiteral("Version 2.0 is available"),
         true,
         QStringLiteral("Install Update…")},
        // A later check that finds nothing newer takes the install button away.
        {UpdateCheckState::failed(QStringLiteral("The update manifest is unexpectedly large.")), true,
         QStringLiteral("Could not check for updates"), true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        fixture.state = row.state;
        fixture.lastCheck =
            row.checked ? std::optional(QDateTime(QDate(2026, 12, 1), QTime(9, 30))) : std::nullopt;
        page.refreshUpdateCard();
        EXPECT_EQ(title->text(), row.title);
        EXPECT_EQ(lastChecked->isVisible(), row.checked);
        if (row.checked) {
            EXPECT_TRUE(lastChecked->text().startsWith(QStringLiteral("Last checked ")));
        }
        EXPECT_EQ(check->isEnabled(), row.checkEnabled);
        EXPECT_EQ(install->isVisible(), row.install.has_value());
        if (row.install) {
            EXPECT_EQ(install->text(), *row.install);
            install->click();
        }
        check->click();
    }
    // The disabled button asked nothing while the check ran.
    EXPECT_EQ(fixture.checks, int(rows.size()) - 1);
    EXPECT_EQ(fixture.installs, 2);
    EXPECT_EQ(child<QLabel>(page, "updateDetail")->text(),
              QStringLiteral("The update manifest is unexpectedly large."));
}

TEST(AboutPage, OnTheUpdateModelTheButtonChecksAndTheCardFollows) {
    UpdateModel::Options options;
    options.version = QStringLiteral("1.4.2");
    options.releaseNotes = {QStringLiteral("Faster folder listings on large cards.")};
    // No manifest location: a check ends at once as not configured.
    UpdateModel updates(options);
    int copies = 0;
    AboutPage page(
        updates,
        [&copies] {
            ++copies;
            return true;
        },
        [] {});
    EXPECT_EQ(child<QLabel>(page, "updateTitle")->text(), QStringLiteral("Software Updates"));
    EXPECT_EQ(child<QLabel>(page, "releaseNote")->text(),
              QStringLiteral("Faster folder listings on large cards."));
    child<QAbstractButton>(page, "checkForUpdatesButton")->click();
    EXPECT_EQ(child<QLabel>(page, "updateTitle")->text(), QStringLiteral("Update service not configured"));
    child<QAbstractButton>(page, "copyDiagnosticsButton")->click();
    EXPECT_EQ(copies, 1);
}

// "What's new in this build" heads the notes of a build that has some; without notes the page
// has no heading over nothing (nor a second rule in its place).
TEST(AboutPage, TheNotesHeadingShowsOnlyOverNotes) {
    qsizetype rules[2] = {};
    for (const bool notes : {true, false}) {
        SCOPED_TRACE(notes);
        Fixture fixture;
        AboutPage::Inputs inputs = fixture.inputs();
        inputs.releaseNotes = notes ? QStringList{QStringLiteral("Faster folder listings.")} : QStringList{};
        AboutPage page(inputs);
        EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("releaseNotes")) != nullptr, notes);
        const QList<QLabel*> labels = page.findChildren<QLabel*>();
        EXPECT_EQ(std::any_of(labels.begin(), labels.end(),
                              [](const QLabel* label) {
                                  return label->text() == QStringLiteral("What\u2019s new in this build");
                              }),
                  notes);
        rules[notes] = page.findChildren<SettingsSeparator*>().size();
    }
    EXPECT_EQ(rules[true], rules[false] + 1);
}

TEST(AboutPage, CopiedFeedbackFollowsOnlyASuccessfulCopyAndEnds) {
    Fixture fixture;
    AboutPage page(fixture.inputs(std::chrono::milliseconds(40)));
    auto* copy = child<QAbstractButton>(page, "copyDiagnosticsButton");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy Diagnostics"));

    fixture.copySucceeds = false;
    copy->click();
    EXPECT_FALSE(page.diagnosticsCopied());
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy Diagnostics"));

    fixture.copySucceeds = true;
    copy->click();
    EXPECT_TRUE(page.diagnosticsCopied());
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copied"));
    copy->click();
    EXPECT_TRUE(page.diagnosticsCopied());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.diagnosticsCopied(); }, testing::noTimeLimit));
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy Diagnostics"));
    EXPECT_EQ(fixture.copies, 3);

    child<QAbstractButton>(page, "openLogsButton")->click();
    EXPECT_EQ(fixture.logs, 1);
}

TEST(AboutPage, RendersInBothAppearancesAtEveryTextSize) {
    Fixture fixture;
    fixture.state = {Kind::available, {}, release(ReleaseInstallation::download)};
    fixture.lastCheck = QDateTime(QDate(2026, 12, 1), QTime(9, 30));
    render::renderSettingsPage(QStringLiteral("settings-about-available"),
                               [&] { return std::make_unique<AboutPage>(fixture.inputs()); });
    Fixture idle;
    AboutPage::Inputs inputs = idle.inputs();
    inputs.releaseNotes.clear();
    inputs.build = {};
    render::renderSettingsPage(QStringLiteral("settings-about-idle"),
                               [&] { return std::make_unique<AboutPage>(inputs); });
    // In Russian: the failure in our words and the time of the check in the language's own form,
    // and a launch that checks only when asked says so.
    const std::shared_ptr<SettingsStore> saved = interfaceSettingsStore();
    const std::shared_ptr<SettingsStore> russian = SettingsStore::inMemory();
    russian->setValue(QStringLiteral("language"), QStringLiteral("ru"));
    setInterfaceSettingsStore(russian);
    Fixture failed;
    failed.state = UpdateCheckState::failed(UpdateTransportError(1).errorDescription());
    failed.lastCheck = QDateTime(QDate(2026, 12, 1), QTime(9, 30));
    render::renderSettingsPage(QStringLiteral("settings-about-failed-ru"),
                               [&] { return std::make_unique<AboutPage>(failed.inputs()); });
    AboutPage::Inputs askedOnly = idle.inputs();
    askedOnly.checksWhenOpened = [] { return false; };
    render::renderSettingsPage(QStringLiteral("settings-about-idle-ru"),
                               [&] { return std::make_unique<AboutPage>(askedOnly); });
    AboutPage page(failed.inputs());
    EXPECT_EQ(
        page.findChild<QLabel*>(QStringLiteral("lastChecked"))->text(),
        QStringLiteral("Последняя проверка: ") +
            QLocale(QStringLiteral("ru")).toString(failed.lastCheck->toLocalTime(), QLocale::ShortFormat))
        << "the time of the check in the language's own form";
    setInterfaceSettingsStore(saved);
}

// As a person without a mouse meets the page: Tab walks its buttons in reading order and the
// space bar runs the one that has the focus; the focus stays where it was.
TEST(AboutPage, ItsButtonsAreReachedAndRunFromTheKeyboard) {
    Fixture fixture;
    AboutPage page(fixture.inputs());
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page, testing::noTimeLimit));
    auto* copy = child<QAbstractButton>(page, "copyDiagnosticsButton");
    auto* logs = child<QAbstractButton>(page, "openLogsButton");
    auto* check = child<QAbstractButton>(page, "checkForUpdatesButton");
    ASSERT_TRUE(copy && logs && check);
    QList<QWidget*> reached;
    page.setFocus();
    for (int step = 0; step < 12 && !reached.contains(check); ++step) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &page, Qt::Key_Tab);
        if (QWidget* focused = QApplication::focusWidget(); focused && !reached.contains(focused))
            reached.append(focused);
    }
    ASSERT_TRUE(reached.contains(copy) && reached.contains(logs) && reached.contains(check));
    EXPECT_LT(reached.indexOf(copy), reached.indexOf(logs));
    EXPECT_LT(reached.indexOf(logs), reached.indexOf(check));

    logs->setFocus();
    QTest::keyClick(logs, Qt::Key_Space);
    EXPECT_EQ(fixture.logs, 1);
    EXPECT_EQ(QApplication::focusWidget(), logs);
    check->setFocus();
    QTest::keyClick(check, Qt::Key_Space);
    EXPECT_EQ(fixture.checks, 1);
    EXPECT_EQ(QApplication::focusWidget(), check);
}

} // namespace
} // namespace kestrune
