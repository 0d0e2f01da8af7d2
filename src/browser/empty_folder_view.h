#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace kestrune {

// What a placeholder of the file area says; the button text is empty when it has none.
struct EmptyFolderTexts {
    QString symbol;
    QString title;
    QString explanation;
    QString button;

    bool operator==(const EmptyFolderTexts&) const = default;

    // The folder has no objects at all: an upload is offered only while writing is possible.
    static EmptyFolderTexts empty(bool canWrite);
    // The folder has objects, but the media filter hides every one.
    static EmptyFolderTexts filtered();
};

// A symbol, a title, an explanation and at most one button, centred in the whole area. Holds no
// state; the file area builds it with the texts and the button's action.
class EmptyFolderView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyFolderView(QWidget* parent = nullptr);
    void setTexts(const EmptyFolderTexts& texts, std::function<void()> action);

private:
    void rebuild();

    EmptyFolderTexts texts_;
    std::function<void()> action_;
};

} // namespace kestrune
