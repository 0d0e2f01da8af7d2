#pragma once

#include "browser/browser_presentation_rules.h"
#include "browser/type_to_select.h"
#include "ui/loaded_app_image.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QTreeView;
class QVariantAnimation;

namespace kestrune {

// The thumbnails of the rows or tiles on screen: each handle is asked for once, when it is first
// drawn; a new listing forgets them all and drops every answer still on its way.
class ThumbnailSlots : public QObject {
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<std::optional<LoadedAppImage>>(MTPObject)>;

    // Images fade in over this time unless motion is reduced.
    static constexpr int fadeMilliseconds = 120;

    explicit ThumbnailSlots(Loader loader, QObject* parent = nullptr);
    void setReduceMotion(std::function<bool()> reduceMotion) { reduceMotion_ = std::move(reduceMotion); }
    // Told what is shown whenever retainOnly runs, so that reads still waiting for the device can
    // be dropped for what left the view.
    void setRetainHook(std::function<void(const QSet<quint32>&)> hook) { retainHook_ = std::move(hook); }
    // 1 at rest; below while the image of that handle fades in (the caller repaints until it is 1).
    qreal opacity(quint32 handle) const;

    // The image when it has come; otherwise starts its load (once) and gives nothing.
    const QImage* image(const MTPObject& object);
    void reset();
    // Rows and tiles that left the view lose their image and their pending load; when they come
    // back the load runs again and the thumbnail cache answers it. Keeps memory to what is shown.
    void retainOnly(const QSet<quint32>& shown);
    qsizetype requestedCount() const { return requested_.size(); }
    qsizetype imageCount() const { return images_.size(); }

signals:
    void loaded(quint32 handle);

private:
    Loader loader_;
    std::function<bool()> reduceMotion_;
    std::function<void(const QSet<quint32>&)> retainHook_;
    QElapsedTimer clock_;
    QHash<quint32, qint64> arrivals_;
    quint64 generation_ = 0;
    QSet<quint32> requested_;
    QHash<quint32, QImage> images_;
};

// The list's rows from memory: with grouping, a header line before each titled section.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ObjectRole = Qt::UserRole + 1, SectionTitleRole, SubtitleRole };

    explicit FileListModel(QObject* parent = nullptr);

    void setContent(const QList<BrowserObjectSection>& sections, bool grouped,
                    std::function<std::optional<QString>(const MTPObject&)> subtitle);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Nothing for a header line.
    const MTPObject* object(int row) const;
    std::optional<QString> sectionTitle(int row) const;
    std::optional<QString> subtitle(int row) const;
    // -1 when no row shows it.
    int rowOf(quint32 handle) const;
    // The objects in the list's order, header lines left out: where typed names look, as in the
    // grid (a date header is a caption, never where typing lands).
    qsizetype objectCount() const { return objectRows_.size(); }
    int rowOfObjectAt(qsizetype place) const { return objectRows_[place]; }
    // Nothing for a header line.
    std::optional<qsizetype> placeOfRow(int row) const;

    // A date header line is lower than a file's row; each row keeps its height until the next
    // listing. Where a row starts below the first one, and the row at a height below the first
    // one's top (-1 for none), are worked out from the rows' kinds at once.
    static constexpr int headerLineHeight = 28;
    int rowHeight(int row) const;
    int rowTop(int row) const;
    int rowAt(int y) const;

private:
    struct Entry {
        int section = 0;
        int object = -1; // -1: the section's header line
    };
    QList<BrowserObjectSection> sections_;
    bool grouped_ = false;
    QList<Entry> entries_;
    QHash<quint32, int> rows_;
    // The row of each object, in order.
    QList<int> objectRows_;
    std::function<std::optional<QString>(const MTPObject&)> subtitle_;
};

// The list mode of the file area: the column header, then the rows. Selection and arrow keys are
// the tree view's own, names typed to select are the grid's (TypeToSelect); what it selects goes to
// the browser through selectionEdited.
class FileListView : public QWidget {
    Q_OBJECT
public:
    explicit FileListView(ThumbnailSlots::Loader loader, QWidget* parent = nullptr);

    void setContent(const QList<BrowserObjectSection>& sections, bool grouped, bool showsGameTitle,
                    bool showsModifiedDate, std::function<std::optional<QString>(const MTPObject&)> subtitle);
    void setReduceMotion(std::function<bool()> reduceMotion) {
        reduceMotion_ = reduceMotion;
        thumbnails_->setReduceMotion(std::move(reduceMotion));
    }
    // Shows the browser's selection without reporting it back.
    void showSelection(const QSet<quint32>& handles);
    // The scroll to a selected row eases out over this time, unless motion is reduced.
    static constexpr int scrollMilliseconds = 160;
    // Centres the row of that handle (after the current update), moving there over
    // scrollMilliseconds unless motion is reduced.
    void scrollToHandle(quint32 handle);
    // Makes that handle's row the current one (where the keyboard goes on from) without touching
    // the selection, and scrolls to it.
    void setCurrentHandle(quint32 handle);
    // The handles of the rows in view now.
    QSet<quint32> shownHandles() const;
    // How far each row's object is copied out for a drag; the rows repaint on repaintRows().
    void setCopyProgress(std::function<std::optional<double>(quint32)> progress) {
        copyProgress_ = std::move(progress);
    }
    std::optional<double> copyProgress(quint32 handle) const {
        return copyProgress_ ? copyProgress_(handle) : std::nullopt;
    }

    // A test's own clock for when typed keys are handled (see TypeToSelect).
    void setTypingClock(TypeToSelect::Clock clock) { typing_.setClock(std::move(clock)); }

    QTreeView* tree() const { return tree_; }
    FileListModel* model() const { return model_; }
    ThumbnailSlots* thumbnails() const { return thumbnails_; }
    bool showsGameTitle() const { return showsGameTitle_; }
    bool showsModifiedDate() const { return showsModifiedDate_; }
    // Where the header lays out its titles, in its own coordinates: across the rows below, so a
    // scroll bar beside them moves the titles with the values.
    QRect columnHeaderRect() const;

signals:
    void selectionEdited(const QSet<quint32>& handles);
    void activated(const MTPObject& object);
    void contextMenuRequested(const MTPObject& object, const QPoint& globalPosition);

private:
    class Header;
    class Delegate;

    void reportSelection();
    void forgetHiddenThumbnails();

    FileListModel* model_;
    ThumbnailSlots* thumbnails_;
    Header* header_;
    QTreeView* tree_;
    std::function<bool()> reduceMotion_;
    std::function<std::optional<double>(quint32)> copyProgress_;
    // The running scroll to a selected row; a newer one replaces it.
    QPointer<QVariantAnimation> scrollAnimation_;
    // Names typed into the list.
    TypeToSelect typing_;
    bool showsGameTitle_ = false;
    bool showsModifiedDate_ = false;
    bool applyingSelection_ = false;
};

} // namespace kestrune
