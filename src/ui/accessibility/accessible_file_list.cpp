/*
 * Presents a QListWidget to assistive technology as a list whose children are its rows. FileList
 * creates a FileRow on demand, registers it with Qt and remembers its id under the row number;
 * lookups by point and by focus go through child() as well. A FileRow follows its item through a
 * persistent index, so its row number can change when other rows come or go. A remembered row is
 * therefore used only while its own number still matches the one asked for.
 */
#include "ui/accessibility/accessible_file_list.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollBar>

namespace quorvel::ui {

namespace {

// One row: named by what it shows, described by the full path it stands for (its tooltip),
// so that two photos of the same name in different folders can be told apart.
class FileRow : public QAccessibleInterface {
  public:
    FileRow(QListWidget* list, const QModelIndex& index) : list_(list), index_(index) {}

    int row() const { return index_.row(); }

    bool isValid() const override { return list_ && index_.isValid(); }
    QObject* object() const override { return nullptr; }
    // Only a top-level widget is sure to have a window handle, so the question goes to the list's
    // window.
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(list_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        if (!isValid()) {
            return {};
        }
        switch (t) {
            case QAccessible::Name:
                return index_.data(Qt::DisplayRole).toString();
            case QAccessible::Description: {
                const QString description = index_.data(Qt::AccessibleDescriptionRole).toString();
                // A description set under its own role wins; the tooltip is used only when there
                // is none.
                return description.isEmpty() ? index_.data(Qt::ToolTipRole).toString()
                                             : description;
            }
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        // The intersection cuts off what is scrolled away: a row 30 pixels high that starts 10
        // above the viewport keeps 20. A row wholly out of view gives an empty rectangle, which
        // state() reports as invisible.
        const QRect area = list_->visualRect(index_) & list_->viewport()->rect();
        if (area.isEmpty()) {
            return {};
        }
        return {list_->viewport()->mapToGlobal(area.topLeft()), area.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.extSelectable = list_->selectionMode() == QAbstractItemView::ExtendedSelection;
        state.selected = list_->selectionModel()->isSelected(index_);
        // Keyboard focus belongs to the list widget, so a row counts as focused only when it is
        // current and the list has the focus.
        state.focused = list_->hasFocus() && list_->currentIndex() == index_;
        state.invisible = rect().isEmpty();
        return state;
    }

  private:
    // Becomes null when the list is destroyed, which can happen while a client still holds the
    // row. isValid() must be asked before the pointer is used.
    QPointer<QListWidget> list_;
    // Moves with the item: after one row above it is removed, row 5 reports 4. It turns invalid
    // when its own item is removed.
    QPersistentModelIndex index_;
};

// The list without its scroll bars and viewport: one child per row, made when first asked for
// and made again once the row it stood for is gone.
class FileList : public QAccessibleWidget {
  public:
    explicit FileList(QListWidget* list) : QAccessibleWidget(list, QAccessible::List) {}
    ~FileList() override {
        // A row has no QObject whose end would make Qt drop the interface, so the registered ids
        // have to be released here.
        for (const QAccessible::Id id : rows_) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    QListWidget* list() const { return static_cast<QListWidget*>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const QAbstractItemView::SelectionMode mode = list()->selectionMode();
        state.multiSelectable = mode == QAbstractItemView::ExtendedSelection ||
                                mode == QAbstractItemView::MultiSelection;
        state.extSelectable = mode == QAbstractItemView::ExtendedSelection;
        return state;
    }

    int childCount() const override { return list()->count(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= list()->count()) {
            return nullptr;
        }
        if (const auto known = rows_.constFind(index); known != rows_.constEnd()) {
            auto* row = static_cast<FileRow*>(QAccessible::accessibleInterface(*known));
            // If an item is inserted at the top, the interface kept under 3 now reports 4. It no
            // longer answers for 3, so it is deleted and a new one is made.
            if (row && row->isValid() && row->row() == index) {
                return row;
            }
            // The id is read through the iterator, so this must come before remove(), which makes
            // the iterator invalid.
            QAccessible::deleteAccessibleInterface(*known);
            rows_.remove(index);
        }
        auto* row = new FileRow(list(), list()->model()->index(index, 0));
        // Registering hands the row to Qt's cache, and the id is what later finds or deletes it.
        rows_.insert(index, QAccessible::registerAccessibleInterface(row));
        return row;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const FileRow*>(child);
        // The cast turns away other kinds of interface, and the parent check turns away rows of
        // another list.
        return row && row->isValid() && row->parent() == this ? row->row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The point arrives in screen coordinates, while indexAt() expects those of the viewport.
        const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = list()->currentIndex();
        return list()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

  private:
    // child() is const in Qt's interface but fills this cache, hence mutable.
    mutable QHash<int, QAccessible::Id> rows_;
};

}  // namespace

QAccessibleInterface* accessible_file_list(QListWidget* list) {
    return new FileList(list);
}

}  // namespace quorvel::ui
