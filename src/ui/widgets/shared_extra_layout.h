#pragma once

// Two columns that keep their natural widths and share any extra width equally, so the wider
// card stays wider by the same amount at every window size.

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

namespace quorvel::ui {

class SharedExtraLayout : public QLayout {
  public:
    explicit SharedExtraLayout(QWidget* parent);
    ~SharedExtraLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;

    void setGeometry(const QRect& rect) override;

  private:
    QSize total(QSize (QLayoutItem::*size)() const) const;

    QList<QLayoutItem*> items_;
};

}  // namespace quorvel::ui
