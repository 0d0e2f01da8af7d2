#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

class QDBusMessage;

namespace kestrune {

// Launcher progress on Linux docks (KDE Plasma, Ubuntu's dock, Dash to Dock, Plank): the
// com.canonical.Unity.LauncherEntry signal carries the queue's progress and whether to show it,
// at most twice a second; the rate and remaining-time texts go to the window title's tail while
// both are known. Main thread only.
class LauncherProgress : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Emits one signal message; the default sends it on the session bus.
    using Send = std::function<void(const QDBusMessage&)>;

    static constexpr std::chrono::milliseconds minimumInterval{500};

    struct Options {
        // The desktop file name the application sets (without ".desktop").
        QString desktopFileName = QStringLiteral("dev.vardel.Kestrune");
        Clock clock;
        Send send;
    };

    explicit LauncherProgress(Options options, QObject* parent = nullptr);

    // The queue changed. A fraction shows the progress bar; nothing hides it. Messages closer
    // together than minimumInterval wait, and only the latest of them is sent.
    void update(std::optional<double> fraction, const std::optional<QString>& rate,
                const std::optional<QString>& estimate);
    // The queue ended: the bar goes at once, the title loses its tail.
    void clear();
    // Sends a waiting message when its time has come; the timer calls it, tests may too.
    void flushDue();

    // "12.3 MB/s │ 3 min" while both texts are known, else empty.
    QString titleTail() const { return titleTail_; }
    static QString titleWithTail(const QString& title, const QString& tail);

    // The application's launcher address, "application://<desktop file name>.desktop".
    QString applicationUri() const;
    // The properties of one Update signal.
    static QVariantMap properties(std::optional<double> fraction);

signals:
    void titleTailChanged(const QString& tail);

private:
    void send(std::optional<double> fraction);
    void setTitleTail(const QString& tail);

    Options options_;
    std::optional<std::chrono::steady_clock::time_point> lastSent_;
    // What the dock shows now (nothing: hidden) and what waits to be sent.
    std::optional<double> shown_;
    std::optional<std::optional<double>> pending_;
    QString titleTail_;
    QTimer timer_;
};

} // namespace kestrune
