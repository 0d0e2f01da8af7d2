#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrune {

class ContextualSymbol;
class WiFiPortalModel;
namespace wifi {
class WiFiPortal;
}

// The status of one portal: state, counter, address (copyable), the shared folder, "Stop" and the
// three steps. Only reads the portal; the copied flag is its only state.
class WiFiPortalStatusView : public QWidget {
    Q_OBJECT
public:
    // How long "Copied" stays; tests shorten it.
    static inline int copiedMilliseconds = 2000;
    // Opens the shared folder in the file manager; tests replace it.
    static inline std::function<void(const QString&)> openFolder;

    WiFiPortalStatusView(wifi::WiFiPortal& portal, std::function<void()> stop, QWidget* parent = nullptr);

    bool addressCopied() const { return addressCopied_; }
    void copyAddress();

private:
    void refresh();
    void setAddressCopied(bool copied);

    QPointer<wifi::WiFiPortal> portal_;
    std::function<void()> stop_;
    bool addressCopied_ = false;
    ContextualSymbol* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* counter_ = nullptr;
    QWidget* addressBox_ = nullptr;
    QLabel* address_ = nullptr;
    QPushButton* copy_ = nullptr;
};

// The Wi-Fi window's content: the header with "Close", then the introduction while no portal is
// held, else the held portal's status.
class WiFiTransferView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 620;
    static constexpr int minimumHeight = 440;

    explicit WiFiTransferView(WiFiPortalModel& model, QWidget* parent = nullptr);

    WiFiPortalStatusView* statusView() const { return status_; }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showContent();
    void fadeIn(QWidget* content);
    // The window follows its least height down when it stood at it (see the .cpp).
    void followLeastHeightLater();
    void followLeastHeight();

    WiFiPortalModel& model_;
    QVBoxLayout* content_ = nullptr;
    QWidget* current_ = nullptr;
    WiFiPortalStatusView* status_ = nullptr;
    // Where the keyboard went when the content changed.
    QPointer<QWidget> keysTarget_;
    // The window stood at its least height when last resized.
    bool heldAtLeast_ = false;
    bool followPending_ = false;
};

} // namespace kestrune
