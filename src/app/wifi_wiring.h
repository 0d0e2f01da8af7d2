#pragma once

#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

namespace kestrune {

class SidebarView;
class WiFiPortalModel;

// Puts the Wi-Fi portal into the main window: "Wi-Fi Transfer" in the sidebar's actions opens the
// Wi-Fi window as a sheet while the model says it is presented, and every way of closing the sheet
// (its "Close", Escape, the window's own close) stops and forgets the portal, so a portal never
// outlives its window. Main thread.
class WiFiWindowPresenter : public QObject {
    Q_OBJECT
public:
    WiFiWindowPresenter(WiFiPortalModel& model, QWidget* window);

    // The sheet while it is shown.
    QDialog* sheet() const { return sheet_; }

private:
    void follow();

    WiFiPortalModel& model_;
    QPointer<QWidget> window_;
    QPointer<QDialog> sheet_;
};

} // namespace kestrune
