// Qt's own looks under the window's style sheet: the buttons of message boxes and the image
// list's scroll bar.

#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QMessageBox>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTimer>

#include "window_fixture.h"

namespace quorvel::testing {
namespace {

// A desktop whose theme gives dialog buttons icons, as many Linux desktops do.
class ButtonIconsStyle : public QProxyStyle {
  public:
    // The proxy takes ownership of the Fusion style it wraps, so nothing else has to delete it.
    ButtonIconsStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        // Only this hint is forced on; the rest go to Fusion, so the test differs from the usual
        // look in the icons alone.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// Relative luminance from 0 for black to 1 for white. Each channel is first made linear, as sRGB
// values don't grow evenly with light.
double luminance(const QColor& colour) {
    const auto channel = [](double value) {
        value /= 255.0;
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
           0.0722 * channel(colour.blue());
}

// Runs from 1 for equal colours to 21 for black on white, whichever comes first. The 0.05 also
// keeps the divisor above zero for black.
double contrast(const QColor& a, const QColor& b) {
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

TEST_F(WindowTest, MessageBoxButtonsShowTheirTextWithoutAnIcon) {
    start();
    QApplication::setStyle(new ButtonIconsStyle);
    root->show();
    QList<QAbstractButton*> buttons;
    // Queued before the box opens, because show_message() blocks until it is closed. The callback
    // runs inside the box's own event loop, checks the buttons and accepts, which lets the call
    // return.
    QTimer::singleShot(0, [&buttons] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        buttons = box->buttons();
        for (QAbstractButton* button : buttons) {
            EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
        }
        box->accept();
    });
    ui::desktop_seams()->show_message(root.get(), ui::MessageKind::Information,
                                      QStringLiteral("Conversion completed"),
                                      QStringLiteral("1 image saved successfully."));
    // Shows that the callback did run and found a button. Only the count is read here, as the
    // buttons themselves belong to the box.
    EXPECT_EQ(buttons.size(), 1);
    // The style holds for the whole application, so plain Fusion is set again for the tests that
    // follow.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// The option is filled in by hand because QScrollBar's own initStyleOption() is protected. The
// style then works out the handle's rectangle from range, page step and position.
QRect handle_of(const QScrollBar* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.subControls = QStyle::SC_All;
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        bar);
}

TEST_F(WindowTest, TheListsScrollBarHandleStandsOutAndShowsThePartInView) {
    start();
    root->show();
    QApplication::processEvents();
    auto* bar = widget<QScrollBar>("scrollbar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(handle_of(bar).height(), bar->height()) << "nothing to scroll: the whole trough";

    for (int i = 0; i < 200; ++i) {
        file_listbox()->addItem(QStringLiteral("photo-%1.jpg").arg(i));
    }
    // Lets the layout and the bar's range catch up with the 200 new rows before they are measured.
    QApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    const QRect handle = handle_of(bar);
    ASSERT_TRUE(handle.isValid());
    // The trough colour is sampled 5 pixels above the bar's lower end, so the handle must stop
    // well short of that point.
    ASSERT_LT(handle.bottom() + 10, bar->height());
    const QImage image = bar->grab().toImage();
    const QColor handle_colour = image.pixelColor(handle.center());
    const QColor trough_colour = image.pixelColor(bar->width() / 2, bar->height() - 5);
    EXPECT_GE(contrast(handle_colour, trough_colour), 2.0)
        << handle_colour.name().toStdString() << " on " << trough_colour.name().toStdString();

    // The bar and the list scroll each other.
    file_listbox()->scrollToBottom();
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);
    EXPECT_EQ(file_listbox()->verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace quorvel::testing
