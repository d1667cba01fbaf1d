/*
 * Presents a list widget to assistive technology both as a list of rows and as a table with one
 * column. The list interface creates row interfaces on demand, registers them with Qt and
 * remembers their ids by row number. Each row holds a persistent index into the model, which tells
 * whether it still stands for the number it was stored under; child checks this before reusing
 * one. List and table queries for a row both go through child, so they yield the same object.
 * Selection is read from and written to the widget's selection model, with no copy here.
 */
#include "ui/accessibility/accessible_file_list.h"

#include <algorithm>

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
// so that two photos of the same name in different folders can be told apart. It is the one
// cell of its row of the list as a table.
class FileRow : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    FileRow(QListWidget* list, const QModelIndex& index) : list_(list), index_(index) {}

    // The row's present number, not the one it was made for: when row 2 is removed, the interface
    // made for row 5 answers 4.
    int row() const { return index_.row(); }

    bool isSelected() const override {
        return isValid() && list_->selectionModel()->isSelected(index_);
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    // The table is the list's own interface, since one object serves as both list and table.
    QAccessibleInterface* table() const override { return parent(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface) {
            return static_cast<QAccessibleTableCellInterface*>(this);
        }
        return nullptr;
    }

    // False once the list is destroyed or the row removed. Methods that read the list or the model
    // check this first, as assistive technology may still hold the row by then.
    bool isValid() const override { return list_ && index_.isValid(); }
    // A row is no QObject, so Qt cannot find its interface through an object; it is known by its
    // registered id alone.
    QObject* object() const override { return nullptr; }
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
                // A description set expressly for accessibility goes before the tooltip.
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
        // Both rectangles are in viewport coordinates, and the overlap is the part in sight: a row
        // 20 pixels high that starts at -5 gives 15 pixels. A row scrolled out of view gives an
        // empty rectangle.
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
        // The current row counts as focused only while the list itself has the keyboard focus, the
        // same condition as in focusChild.
        state.focused = list_->hasFocus() && list_->currentIndex() == index_;
        // Follows from rect, so a row scrolled out of view is reported as invisible although it
        // still exists.
        state.invisible = rect().isEmpty();
        return state;
    }

  private:
    QPointer<QListWidget> list_;
    // Follows its row when others are inserted or removed above it, and becomes invalid when the
    // row itself goes.
    QPersistentModelIndex index_;
};

// The list without its scroll bars and viewport: one child per row, made when first asked for
// and made again once the row it stood for is gone. As a table of one column it tells which
// rows are selected, so that a screen reader need not ask every row, and selects rows as a
// click does.
class FileList : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit FileList(QListWidget* list) : QAccessibleWidget(list, QAccessible::List) {}
    ~FileList() override {
        // The rows belong to no QObject whose end would make Qt drop them, so the list that
        // registered them has to delete them.
        for (const QAccessible::Id id : rows_) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    QListWidget* list() const { return static_cast<QListWidget*>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const QAbstractItemView::SelectionMode mode = list()->selectionMode();
        // Set here because the base class does not know about selection modes. Both modes allow
        // several rows, but only the extended one allows ranges.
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
            // A stored row is reused only if it still stands for this number. With rows 0 to 3
            // stored and row 1 removed, the entry under 1 is invalid and the one under 2 now
            // answers 1, so both are replaced when asked for.
            if (row && row->isValid() && row->row() == index) {
                return row;
            }
            // The id is read through the iterator, so the interface is deleted before the entry is
            // removed. A row's pointer should therefore not be kept across changes of the list.
            QAccessible::deleteAccessibleInterface(*known);
            rows_.remove(index);
        }
        auto* row = new FileRow(list(), list()->model()->index(index, 0));
        // Registering gives Qt's cache the interface and returns the id by which it is found again
        // and finally deleted.
        rows_.insert(index, QAccessible::registerAccessibleInterface(row));
        return row;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const FileRow*>(child);
        // The argument may be any interface, so its type is checked first, and then that it is a
        // live row of this very list; anything else gives -1.
        return row && row->isValid() && row->parent() == this ? row->row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The point comes in screen coordinates, while indexAt expects those of the viewport. A
        // point below the last row hits nothing and gives null.
        const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = list()->currentIndex();
        return list()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        return column == 0 ? child(row) : nullptr;
    }
    int columnCount() const override { return 1; }
    int rowCount() const override { return list()->count(); }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    // With a single column, the selected cells and the selected rows are the same in number.
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const int row : selectedRows()) {
            cells.append(child(row));
        }
        return cells;
    }
    // Selection is told by rows alone: no column counts as selected, even when all rows are.
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override {
        return static_cast<int>(list()->selectionModel()->selectedRows().size());
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> rows;
        for (const QModelIndex& index : list()->selectionModel()->selectedRows()) {
            rows.append(index.row());
        }
        // The selection model promises no order, so rows selected as 4, 1, 3 are returned as 1, 3,
        // 4, from top to bottom.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        // The range is checked first because item gives null for a row that does not exist.
        return row >= 0 && row < list()->count() && list()->item(row)->isSelected();
    }
    bool selectRow(int row) override { return select(row, QItemSelectionModel::Select); }
    bool unselectRow(int row) override { return select(row, QItemSelectionModel::Deselect); }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Rows are made again when asked for, so a change of the list needs nothing here.
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) {
            return static_cast<QAccessibleTableInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

  private:
    // As the user's click would, so that the window follows the new selection.
    bool select(int row, QItemSelectionModel::SelectionFlags how) {
        if (row < 0 || row >= list()->count()) {
            return false;
        }
        // The flag adds or removes this one row and leaves the others: with rows 1 and 2 selected,
        // selecting 4 gives 1, 2 and 4. The selection model then emits its usual change signal.
        list()->selectionModel()->select(list()->model()->index(row, 0), how);
        return true;
    }

    // Ids by the row number each was made for, which may be out of date until child checks it.
    // Mutable because child is const yet fills it.
    mutable QHash<int, QAccessible::Id> rows_;
};

}  // namespace

QAccessibleInterface* accessible_file_list(QListWidget* list) {
    return new FileList(list);
}

}  // namespace quorvel::ui
