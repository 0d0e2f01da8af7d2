#pragma once

#include <QDialog>
#include <QPointer>
#include <QSize>

class QAbstractButton;
class QButtonGroup;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

namespace kestrune {

class DeviceSearch;
class DeviceSearchHitModel;
class PrimaryButton;
class SearchSheetLabel;

// The sheet in which the user searches the device by name and opens a hit in the browser. It
// keeps no search state of its own: query, scope, hits and the searching flag are the search
// feature's, so they are still there when the sheet opens again. Whenever it leaves the screen it
// cancels a running search.
class DeviceSearchSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize minimumSheetSize{720, 520};
    static constexpr int searchBarHeight = 66;
    static constexpr int scopePickerWidth = 220;
    static constexpr int minimumRowHeight = 48;

    explicit DeviceSearchSheet(DeviceSearch& search, QWidget* parent = nullptr);
    ~DeviceSearchSheet() override;

    QLineEdit* field() const { return field_; }
    QListView* hitList() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    DeviceSearch& search_;
    QLineEdit* field_ = nullptr;
    QWidget* progress_ = nullptr;
    QToolButton* clear_ = nullptr;
    PrimaryButton* searchButton_ = nullptr;
    QButtonGroup* scopes_ = nullptr;
    QWidget* scopePicker_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QListView* list_ = nullptr;
    QWidget* emptyState_ = nullptr;
    SearchSheetLabel* emptyTitle_ = nullptr;
    DeviceSearchHitModel* model_ = nullptr;
};

} // namespace kestrune
