#include "ui/file_chooser_rows.h"

#include "base/date_text.h"
#include "base/localization.h"
#include "base/transfer_estimate_text.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLayout>
#include <QMimeDatabase>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

namespace kestrune {

namespace {

// The columns of Qt's file system model.
enum Column { name = 0, size = 1, kind = 2, modified = 3 };

QTreeView* detailView(const QFileDialog& dialog) {
    return dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
}

// Gives the name column what the other columns leave of the view's width, and at least its least
// width: again whenever the view's width or another column's width changes. The name column stays
// one the user may widen by hand until the next such change.
//
// The header tells of a column sized to its contents while it is still sizing them all, and would
// then write the name column's old width back: the name column is filled once the header is done.
class NameColumnFill final : public QObject {
public:
    static constexpr const char* marker = "nameColumnFill";

    NameColumnFill(QTreeView& view, const QFileDialog& dialog)
        : QObject(&view)
        , view_(&view)
        , viewport_(view.viewport())
        , dialog_(&dialog) {
        setObjectName(QLatin1String(marker));
        view.viewport()->installEventFilter(this);
        view.installEventFilter(this);
        QHeaderView* header = view.header();
        connect(header, &QHeaderView::sectionResized, this, [this](int logical) {
            if (logical != name)
                schedule();
        });
        connect(header, &QHeaderView::sectionCountChanged, this, &NameColumnFill::schedule);
        schedule();
    }

protected:
    // Compares addresses only: it also sees the events of the view's own destruction, when the
    // view is no longer one to ask anything.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((watched == viewport_ && event->type() == QEvent::Resize) ||
            (watched == view_ &&
             (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)))
            schedule();
        return false;
    }

private:
    void schedule() {
        if (scheduled_)
            return;
        scheduled_ = true;
        QMetaObject::invokeMethod(this, &NameColumnFill::fill, Qt::QueuedConnection);
    }

    void fill() {
        scheduled_ = false;
        QHeaderView* header = view_->header();
        if (!dialog_ || header->count() <= name)
            return;
        int others = 0;
        for (int column = name + 1; column < header->count(); ++column)
            others += header->isSectionHidden(column) ? 0 : header->sectionSize(column);
        const int width = std::max(nameColumnMinimum(*dialog_), view_->viewport()->width() - others);
        if (header->sectionSize(name) != width)
            header->resizeSection(name, width);
    }

    QTreeView* view_;
    const QObject* viewport_;
    QPointer<const QFileDialog> dialog_;
    bool scheduled_ = false;
};

// Usual texts of the columns beside their titles: a size with a decimal, a date with two-digit day,
// month and hour, the kinds of a folder and of common files (Qt names a file's kind by its type's
// description in the default locale).
QStringList columnSamples(int column) {
    switch (column) {
    case size:
        return {TransferEstimateText::byteCount(888'800'000, AppLanguage::current().locale())};
    case kind: {
        QStringList kinds{localized("Folder")};
        const QMimeDatabase types;
        for (const char* type : {"text/plain", "image/jpeg", "application/pdf", "application/octet-stream"})
            kinds.append(types.mimeTypeForName(QString::fromLatin1(type)).comment());
        return kinds;
    }
    case modified:
        return {DateText::string(QDateTime(QDate(2026, 12, 28), QTime(22, 58)))};
    default:
        return {};
    }
}

void widenNow(QFileDialog& dialog, QSize room) {
    QTreeView* view = detailView(dialog);
    if (!view)
        return;
    const QHeaderView* header = view->header();
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    int needs = nameColumnMinimum(dialog) + view->verticalScrollBar()->sizeHint().width();
    for (int column = name + 1; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        int widest = header->sectionSizeHint(column);
        for (const QString& sample : columnSamples(column))
            widest = std::max(widest, view->fontMetrics().horizontalAdvance(sample) + 2 * margin);
        needs += widest;
    }
    // The detail view may be the hidden page of the dialog's stack, which is not laid out: the
    // width it would get is the stack's.
    const auto* stack = dialog.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    const auto shownWidth = [&] {
        return stack ? stack->contentsRect().width() - 2 * view->frameWidth() : view->viewport()->width();
    };
    // The splitter beside the stack may take a share of what the dialog gains: measured again.
    for (int round = 0; round < 3; ++round) {
        const int width = std::min(room.width(), dialog.width() + needs - shownWidth());
        if (width <= dialog.width())
            return;
        dialog.resize(width, dialog.height());
    }
}

// Widens the dialog as it is shown: its layout is first laid out then, just before the dialog is
// placed and reaches the screen.
class ColumnRoom final : public QObject {
public:
    ColumnRoom(QFileDialog& dialog, QSize room)
        : QObject(&dialog)
        , dialog_(dialog)
        , room_(room) {
        dialog.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &dialog_ && event->type() == QEvent::Show) {
            dialog_.removeEventFilter(this);
            widenNow(dialog_, room_);
            deleteLater();
        }
        return false;
    }

private:
    QFileDialog& dialog_;
    QSize room_;
};

} // namespace

QVariant FileChooserRows::data(const QModelIndex& index, int role) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || !index.isValid())
        return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    switch (index.column()) {
    case size:
        // Qt leaves a folder's size empty, as it is not known.
        if (files->isDir(source))
            return QString();
        return TransferEstimateText::byteCount(quint64(std::max<qint64>(0, files->size(source))),
                                               AppLanguage::current().locale());
    case kind:
        // Files keep Qt's name for their kind, which follows the default locale.
        if (files->isDir(source))
            return localized("Folder");
        break;
    case modified: {
        // Empty until Qt has read the file, as Qt's own row is.
        const QDateTime date = files->lastModified(source);
        return date.isValid() ? DateText::string(date) : QString();
    }
    default:
        break;
    }
    return QIdentityProxyModel::data(index, role);
}

void writeRowsInInterfaceLanguage(QFileDialog& dialog) {
    dialog.setProxyModel(new FileChooserRows(&dialog));
    sizeColumnsToContents(dialog);
}

void sizeColumnsToContents(QFileDialog& dialog) {
    QTreeView* view = detailView(dialog);
    if (!view || view->findChild<QObject*>(QLatin1String(NameColumnFill::marker), Qt::FindDirectChildrenOnly))
        return;
    QHeaderView* header = view->header();
    // The header follows each change of the rows (a folder read, another folder shown) by itself.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(name, QHeaderView::Interactive);
    new NameColumnFill(*view, dialog);
}

int nameColumnMinimum(const QFileDialog& dialog) {
    const QTreeView* view = detailView(dialog);
    const QWidget& shown = view ? static_cast<const QWidget&>(*view) : dialog;
    const int icon = shown.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &shown);
    const int margin = shown.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &shown) + 1;
    return icon + 4 * margin + shown.fontMetrics().averageCharWidth() * 20;
}

void widenForColumns(QFileDialog& dialog, QSize room) {
    if (room.isValid() && detailView(dialog))
        new ColumnRoom(dialog, room);
}

} // namespace kestrune
