#pragma once

#include "browser/browser_presentation_rules.h"

#include <QObject>
#include <QString>
#include <memory>

namespace kestrune {

class SettingsStore;

// The user's media filter and sort, kept as the texts stored: a text that names no case reads as
// the default but stays stored until the user picks another. Main thread.
class BrowserPreferences : public QObject {
    Q_OBJECT

public:
    // Reads the three texts; writes nothing.
    explicit BrowserPreferences(std::shared_ptr<SettingsStore> defaults, QObject* parent = nullptr);

    const std::shared_ptr<SettingsStore>& defaults() const { return defaults_; }
    const QString& mediaFilterRaw() const { return mediaFilterRaw_; }
    const QString& sortFieldRaw() const { return sortFieldRaw_; }
    const QString& sortDirectionRaw() const { return sortDirectionRaw_; }
    // Each stores the text at once, also when it is unchanged.
    void setMediaFilterRaw(const QString& raw);
    void setSortFieldRaw(const QString& raw);
    void setSortDirectionRaw(const QString& raw);

    // Parsed from the texts on every read.
    BrowserPresentationOptions options() const;

signals:
    void preferencesChanged();

private:
    std::shared_ptr<SettingsStore> defaults_;
    QString mediaFilterRaw_;
    QString sortFieldRaw_;
    QString sortDirectionRaw_;
};

} // namespace kestrune
