#pragma once

#include "base/app_text_size.h"
#include "preview/preview_controller.h"
#include "preview/preview_item.h"

#include <QString>
#include <Qt>
#include <array>
#include <optional>

// What the preview sheet shows and how it reacts to keys and swipes, as plain functions so the
// views stay thin and the rules can be checked without a window.
namespace kestrune::PreviewSheetRules {

// The filmstrip only helps when there is something to step to.
bool showsFilmstrip(qsizetype navigationCount);

// The file the sheet describes: the shown item, or while another file of the list is wanted, that
// file, whose copy is still on its way. Nothing of the last file shows under the wanted one's name.
struct SheetSubject {
    MTPObject object;
    // The prepared item when the subject is on screen; none while it loads.
    std::optional<PreviewItem> item;

    bool isLoading() const { return !item; }
};

SheetSubject sheetSubject(const PreviewItem& shown, std::optional<quint32> requestedID,
                          const QList<MTPObject>& navigationObjects);

// "3 of 12" for the shown object's place in the navigation list; nothing when it is not in it.
// The numbers are plain digits, never grouped.
std::optional<QString> positionText(const std::optional<PreviewPosition>& position);

struct MetadataColumn {
    QString label;
    QString value;
    double width = 0;

    friend bool operator==(const MetadataColumn&, const MetadataColumn&) = default;
};

// Date, size, then dimensions for an image whose size is known, else the file type.
std::array<MetadataColumn, 3> metadataColumns(const PreviewItem& item);
// The same for the subject: a file still loading has no known dimensions yet.
std::array<MetadataColumn, 3> metadataColumns(const SheetSubject& subject);
// "640 × 480".
QString dimensionsText(PreviewPixelSize size);

// The placeholder of a filmstrip tile without a thumbnail, by the name's last extension in any
// case: "film.fill", "photo.fill" or "doc.fill".
QString tileSymbol(const QString& name);

enum class SaveButtonState { idle, saving, saved };

struct SaveButtonLook {
    // Empty while saving: a small progress indicator stands in for the symbol.
    QString symbol;
    QString text;
    bool enabled = true;

    friend bool operator==(const SaveButtonLook&, const SaveButtonLook&) = default;
};

SaveButtonState saveButtonState(bool isSaving, bool didSave);
SaveButtonLook saveButtonLook(SaveButtonState state);

// Point sizes by the interface's text size.
double headerNameFontSize(AppTextSize size);
double positionFontSize(AppTextSize size);
double metadataLabelFontSize(AppTextSize size);
double metadataValueFontSize(AppTextSize size);
double actionButtonFontSize(AppTextSize size);

// What a key pressed inside the sheet does. Keys the sheet does not handle, and arrows toward a
// file that does not exist, pass on to the focused widget.
enum class KeyAction { passOn, consume, close, previous, next };

struct SheetControls {
    bool isSaving = false;
    bool canGoBackward = false;
    bool canGoForward = false;
};

KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, SheetControls controls);

// One step of a horizontal swipe gesture: +1 next, -1 previous, nothing for a gesture that is
// mostly vertical. Positive dx is the next file's direction.
std::optional<int> swipeStep(double dx, double dy);

// Horizontal wheel scrolling from a touchpad counts as a swipe: the pixel deltas of one gesture
// add up, and the first time they pass the threshold the gesture steps once. A new gesture (a
// scroll begin, or a pause the caller reports as one) may step again.
class WheelSwipe {
public:
    static constexpr double threshold = 80;

    void begin();
    // The pixel delta of one wheel event; Qt's x grows to the left when the content moves right,
    // so scrolling toward the right (negative x) is a step to the next file.
    std::optional<int> feed(double pixelX, double pixelY);

private:
    double x_ = 0;
    double y_ = 0;
    bool stepped_ = false;
};

} // namespace kestrune::PreviewSheetRules
