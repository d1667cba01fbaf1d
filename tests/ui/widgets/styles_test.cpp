// Qt's own looks under the window's style sheet: the buttons of message boxes, the image list's
// scroll bar, the focus marks, and the signs on buttons where no font draws them.

#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include "ui/support/window_fixture.h"
#include "ui/widgets/styles.h"

namespace quorvel::testing {
namespace {

// A desktop whose theme gives dialog buttons icons, as many Linux desktops do.
class ButtonIconsStyle : public QProxyStyle {
  public:
    // Fusion is named so that the base is the same on each desktop; the proxy takes ownership of
    // the style it is given.
    ButtonIconsStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        // This one hint is forced on and the others are left to Fusion. Without it, the test of
        // the message box could pass just because the style gives its buttons no icons.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// Relative luminance as used for contrast ratios, from 0 for black to 1 for white. The channels
// are turned into linear light before they are weighted, because stored colour values do not grow
// in step with brightness.
double luminance(const QColor& colour) {
    const auto channel = [](double value) {
        value /= 255.0;
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
           0.0722 * channel(colour.blue());
}

// The ratio is the same whichever colour comes first, from 1 for equal colours to 21 for black and
// white: (1 + 0.05) / (0 + 0.05). The added 0.05 also keeps black from causing a division by zero.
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
    // show_message blocks in the box's own event loop, so the checks are queued beforehand and run
    // inside that loop, where the box is the active modal widget.
    QTimer::singleShot(0, [&buttons] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        buttons = box->buttons();
        for (QAbstractButton* button : buttons) {
            EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
        }
        // Closes the box, which lets show_message return to the test.
        box->accept();
    });
    ui::desktop_seams()->show_message(root.get(), ui::MessageKind::Information,
                                      QStringLiteral("Conversion completed"),
                                      QStringLiteral("1 image saved successfully."));
    // One button also proves that the queued checks ran and had something to look at. Just the
    // count is read, as the buttons may be gone together with their box.
    EXPECT_EQ(buttons.size(), 1);
    // The style belongs to the whole application, so it is replaced for the tests that follow; the
    // application deletes the old one.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// Asks the style where it would draw the handle. The option is filled by hand from the bar's
// values, since the bar's own method for this is protected; the result is in the bar's
// coordinates.
QRect handle_of(const QScrollBar* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    // The page step against the range decides how long the handle is, so leaving it out would give
    // the wrong rectangle.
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
    // Lets the list lay out its new rows, so that the bar has its new range before it is read.
    QApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    const QRect handle = handle_of(bar);
    ASSERT_TRUE(handle.isValid());
    // The trough's colour is sampled 5 pixels above the bottom. The handle has to end well before
    // that point, or both samples could come from the handle and the contrast would mean nothing.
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

TEST(FocusMarks, EachStandsOutFromEveryColourBesideIt) {
    // The mark of the fields is kept apart from the table, so it is added to this copy to go
    // through the same checks.
    std::vector<ui::FocusMark> marks = ui::focus_marks();
    marks.push_back(ui::field_focus_mark());
    for (const ui::FocusMark& mark : marks) {
        SCOPED_TRACE(mark.selector.toStdString());
        EXPECT_GE(mark.width, 2);
        // A mark without neighbours would pass the loop below without a single comparison.
        ASSERT_FALSE(mark.neighbours.empty());
        for (const QColor& neighbour : mark.neighbours) {
            EXPECT_GE(contrast(mark.ring, neighbour), 3.0)
                << mark.ring.name().toStdString() << " beside " << neighbour.name().toStdString();
        }
    }
}

// The colours of the table are the ones on screen: the middle of each control's left edge is
// the ring while the control has the focus, and something else before. Nothing moves.
TEST_F(WindowTest, EveryKindOfControlShowsItsFocusMark) {
    ui::QuorvelApp& window = start();
    const std::filesystem::path photo = home() / "photo.jpg";
    write_jpeg(photo, 40, 30);
    window.add_dropped_paths({photo});
    root->show();
    ASSERT_TRUE(activate(root.get()));
    const QColor field = ui::field_focus_mark().ring;
    const QColor blue = ui::focus_marks()[1].ring;
    // The rings are taken from the table by position, so a change of its order has to be followed
    // here. The drop-down and the three entries share the one ring for fields.
    const std::vector<std::pair<const char*, QColor>> controls = {
        {"convert_button", ui::focus_marks()[0].ring},
        {"select_button", blue},
        {"remove_button", ui::focus_marks()[2].ring},
        {"about_button", ui::focus_marks()[3].ring},
        {"file_listbox", ui::focus_marks()[4].ring},
        {"preset_box", field},
        {"prefix_entry", field},
        {"width_entry", field},
        {"output_entry", field},
    };
    for (const auto& [name, ring] : controls) {
        SCOPED_TRACE(name);
        QWidget* control = widget<QWidget>(name);
        // The focus is put elsewhere first, so that the plain colour is taken from a control
        // without it. Convert cannot serve for itself, so About takes the focus in that round.
        convert_button()->setFocus();
        if (control == convert_button()) {
            widget<QWidget>("about_button")->setFocus();
        }
        QApplication::processEvents();
        const QRect before = control->geometry();
        const QColor plain = control->grab().toImage().pixelColor(0, control->height() / 2);
        control->setFocus(Qt::TabFocusReason);
        // Handles the pending events of the focus change before the picture is taken.
        QApplication::processEvents();
        ASSERT_TRUE(control->hasFocus());
        const QImage focused = control->grab().toImage();
        // Two points lie side by side on the left edge, because the ring is at least 2 pixels
        // wide; the others are the middle of the top and of the right edge.
        for (const QPoint& edge :
             {QPoint(0, control->height() / 2), QPoint(1, control->height() / 2),
              QPoint(control->width() / 2, 0),
              QPoint(control->width() - 1, control->height() / 2)}) {
            EXPECT_EQ(focused.pixelColor(edge).name(), ring.name()) << edge.x() << "," << edge.y();
        }
        EXPECT_NE(plain.name(), ring.name()) << "the mark shows only with the focus";
        // A ring that added to the control's size would shift the layout each time the focus
        // moved.
        EXPECT_EQ(control->geometry(), before);
    }
}

TEST(ButtonSigns, ASignNoFontDrawsGivesWayToItsStandInOrToNone) {
    const QString plus = QStringLiteral("＋");
    struct Case {
        const char* words;
        ui::SignPlace place;
        QString sign;
        QString stand_in;
        QStringList drawable;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"Add Images", ui::SignPlace::Before, plus, "+", {plus, "+"}, "＋  Add Images"},
        {"Add Images", ui::SignPlace::Before, plus, "+", {"+"}, "+  Add Images"},
        {"Add Images", ui::SignPlace::Before, plus, "+", {}, "Add Images"},
        {"Import Whole Folder", ui::SignPlace::Before, "▣", "", {}, "Import Whole Folder"},
        {"Convert Images", ui::SignPlace::After, "→", "", {"→"}, "Convert Images  →"},
        {"Convert Images", ui::SignPlace::After, "→", "", {}, "Convert Images"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The test for drawable signs is passed in, so these cases do not depend on the fonts of
        // the machine.
        EXPECT_EQ(
            ui::signed_caption(QString::fromUtf8(c.words), c.place, c.sign, c.stand_in,
                               [&c](const QString& sign) { return c.drawable.contains(sign); }),
            QString::fromUtf8(c.shown));
    }
}

TEST_F(WindowTest, ACharacterIsDrawableOnlyWhereSomeFontHasIt) {
    const QFont font = ui::ui_semibold_font(9);
    EXPECT_TRUE(ui::draws_character(font, U'A'));
    EXPECT_TRUE(ui::draws_character(font, U'+'));
    // A code point that is never a character has no glyph in any font.
    EXPECT_FALSE(ui::draws_character(font, 0xFDD0));
    // The window shows the full-width plus sign only where a font of this machine has it.
    start();
    const QString text = widget<QPushButton>("select_button")->text();
    // What is expected is worked out from the same font, so the test holds on machines with and
    // without the full-width sign.
    EXPECT_EQ(text, ui::draws_character(font, U'＋') ? "＋  Add Images" : "+  Add Images");
}

}  // namespace
}  // namespace quorvel::testing
