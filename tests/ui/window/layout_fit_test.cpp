// The window at its default and its smallest size: every text whole, nothing overlapping or cut,
// the preview canvas complete, and the settings grid in the cells of its layout.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>

#include "settings/catalogue.h"
#include "ui/preview/preview_canvas.h"
#include "ui/support/window_fixture.h"
#include "ui/text/qt_text.h"
#include "ui/widgets/path_entry.h"
#include "ui/widgets/styles.h"
#include "ui/widgets/text_spin_box.h"
#include "ui/widgets/wrap_label.h"

namespace quorvel::testing {
namespace {

// Free-text fields keep room for at least this many average characters.
constexpr int FIELD_MINIMUM_CHARACTERS = 8;

// Labels side by side keep at least this many pixels between them.
constexpr int LABEL_CLEARANCE = 4;

// Names a widget in a fault message by its object name, else by a label's text, else by its class,
// so that a caption without an object name still reads as label "Goal".
std::string describe(const QWidget* widget) {
    QString name = widget->objectName();
    if (name.isEmpty()) {
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            name = QStringLiteral("label \"%1\"").arg(label->text());
        } else {
            name = QString::fromLatin1(widget->metaObject()->className());
        }
    }
    return name.toStdString();
}

// Size first, then position: a rectangle 300 wide and 40 high at x 10, y 20 gives 300x40+10+20.
std::string describe(const QRect& rect) {
    return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + "+" +
           std::to_string(rect.x()) + "+" + std::to_string(rect.y());
}

// Puts widgets with different parents into one coordinate system, so their rectangles can be
// compared. mapTo needs root to be an ancestor of the widget or the widget itself.
QRect in_window(const QWidget* widget, const QWidget* root) {
    return QRect(widget->mapTo(root, QPoint(0, 0)), widget->size());
}

// What the user sees of a widget: its rectangle cut by each of its ancestors'.
QRect visible_part(const QWidget* widget, const QWidget* root) {
    QRect visible = in_window(widget, root);
    for (const QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget()) {
        // A child that reaches past its parent is cut there. One that covers x 200 to 299 in a
        // parent ending at 249 keeps 50 of its 100 pixels. The root is cut against as well before
        // the loop ends.
        visible &= in_window(outer, root);
        if (outer == root) {
            break;
        }
    }
    return visible;
}

// Where a label's text is drawn, in the window's coordinates.
QRect text_area(const QLabel* label, const QWidget* root) {
    if (label->text().isEmpty()) {
        return {};
    }
    // The rectangle follows the text and its alignment, not the label's box, so a short text in a
    // wide label takes up only its own width.
    const QRect drawn =
        QFontMetrics(label->font())
            .boundingRect(label->contentsRect(),
                          static_cast<int>(label->alignment()) | Qt::TextWordWrap, label->text());
    return drawn.translated(label->mapTo(root, QPoint(0, 0)));
}

// Decides what is measured as one piece. Anything that gives false, such as a plain container, is
// searched for controls inside it by collect_controls.
bool is_control(const QWidget* widget) {
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget) ||
           qobject_cast<const QProgressBar*>(widget) || qobject_cast<const QScrollBar*>(widget) ||
           dynamic_cast<const ui::PreviewCanvas*>(widget);
}

// The visible labels and controls of the window, without the parts they are made of.
void collect_controls(const QWidget* parent, const QWidget* root,
                      std::vector<const QWidget*>& controls) {
    for (const QObject* child : parent->children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        // Child windows such as menus and dialogs have a place of their own on the screen and are
        // left out. Hidden widgets are skipped with all they contain, so two controls that take
        // turns in one cell are not reported as overlapping.
        if (!widget || widget->isWindow() || !widget->isVisibleTo(root)) {
            continue;
        }
        // A control is not searched further. Otherwise the line edit inside a drop-down would be
        // listed too and reported as overlapping its owner.
        if (is_control(widget)) {
            controls.push_back(widget);
        } else {
            collect_controls(widget, root, controls);
        }
    }
}

// Rounds up, as a text 57.2 pixels wide needs 58; rounding down would pass a text that is slightly
// cut.
int text_width(const QWidget* widget, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(widget->font()).horizontalAdvance(text)));
}

// Takes the digit 0 as the average character. Where it is 7 pixels wide, 8 characters need 56.
int average_characters(const QWidget* widget, int count) {
    return count * QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0'));
}

// The labels whose room does not follow their text: a text too long for it is shortened, and
// shown whole in the tooltip.
bool has_fixed_room(const QWidget* widget) {
    // The match is by object name. A label that shortens its text but is missing here is judged by
    // its whole text in check_text_room and reported as too small.
    for (const char* name : {"status_label", "filename_example_label", "preview_name_label"}) {
        if (widget->objectName() == QLatin1String(name)) {
            return true;
        }
    }
    return false;
}

// A blank can vanish where a line is broken, so shown lines and full text are compared without
// blanks: "Next output:" and "a.jpg" joined still match "Next output: a.jpg".
QString without_blanks(QString text) {
    return text.remove(QLatin1Char(' '));
}

// Whether each control has room for its text; the texts of read-only lists and of spin boxes
// are every entry and the ends of the range, as any of them can come to be shown.
void check_text_room(const QWidget* widget, std::vector<std::string>& faults) {
    const auto fault = [&](const std::string& what, int needed, int has) {
        faults.push_back(describe(widget) + ": " + what + " needs " + std::to_string(needed) +
                         " px, has " + std::to_string(has));
    };
    // Comes before the general label branch, which would demand room for the whole text. A
    // WrapLabel that has_fixed_room does not list goes on to the branches below.
    if (const auto* fixed = dynamic_cast<const ui::WrapLabel*>(widget);
        fixed && has_fixed_room(fixed)) {
        const QStringList lines = fixed->shown_lines();
        const int width = fixed->contentsRect().width();
        for (const QString& line : lines) {
            if (text_width(fixed, line) > width) {
                fault("the line \"" + line.toStdString() + "\"", text_width(fixed, line), width);
            }
        }
        if (lines.size() > fixed->max_lines()) {
            fault("its lines", static_cast<int>(lines.size()), fixed->max_lines());
        }
        // If the shown lines differ from the text in more than blanks, something was left out, and
        // the tooltip then has to hold the full text.
        if (without_blanks(lines.join(QString())) != without_blanks(fixed->text()) &&
            fixed->toolTip() != fixed->text()) {
            faults.push_back(describe(fixed) + " is shortened without its text in the tooltip");
        }
        return;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty()) {
            return;
        }
        // Broken only at the places where lines may break, the text has to fit the label.
        const QRectF area = label->contentsRect();
        const QRectF needed =
            QFontMetricsF(label->font())
                .boundingRect(area, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, label->text());
        // Wrapping keeps the text within the width unless a single word is wider than the label.
        // Half a pixel is allowed for fractional widths: with 100 pixels of room, 100.4 passes and
        // 100.6 is a fault.
        if (needed.width() > area.width() + 0.5) {
            fault("a word of \"" + label->text().toStdString() + "\"",
                  static_cast<int>(std::ceil(needed.width())), static_cast<int>(area.width()));
        }
        if (needed.height() > area.height() + 1) {
            fault("the lines of \"" + label->text().toStdString() + "\"",
                  static_cast<int>(std::ceil(needed.height())), static_cast<int>(area.height()));
        }
    } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The style gives the room left inside the frame and margins, which is less than the
        // button's own width.
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        if (text_width(button, button->text()) > contents.width()) {
            fault("\"" + button->text().toStdString() + "\"", text_width(button, button->text()),
                  contents.width());
        }
    } else if (const auto* box = qobject_cast<const QComboBox*>(widget)) {
        // Any text can be typed into an editable box, so it is held to the minimum number of
        // characters and its entries are not measured.
        if (box->isEditable()) {
            const int needed = average_characters(box, FIELD_MINIMUM_CHARACTERS);
            if (box->lineEdit()->width() < needed) {
                fault("the typing field", needed, box->lineEdit()->width());
            }
            return;
        }
        // The box's own initStyleOption is protected, so the option is filled here. The editable
        // and frame settings have to match the box, since the style works out the text field from
        // them.
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = false;
        option.frame = box->hasFrame();
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxEditField, box);
        // Goes through all entries, not only the current one, so a long entry is found without
        // being chosen. An entry 90 pixels wide needs 92.
        for (int i = 0; i < box->count(); ++i) {
            // The entry is drawn one pixel in from each side of the field.
            const int needed = text_width(box, box->itemText(i)) + 2;
            if (needed > field.width()) {
                fault("\"" + box->itemText(i).toStdString() + "\"", needed, field.width());
            }
        }
    } else if (const auto* spin = qobject_cast<const ui::TextSpinBox*>(widget)) {
        // The spin box's own accessor for its field is protected, so the field is looked up among
        // its children.
        const QLineEdit* field = spin->findChild<QLineEdit*>();
        // No number within the range has more digits than the longer of its two ends. For 40 to
        // 95, both texts have two digits and stand for all between them.
        for (const int end : {spin->minimum(), spin->maximum()}) {
            // A text field draws two pixels in from each side.
            const int needed = text_width(spin, QString::number(end)) + 4;
            if (needed > field->width()) {
                fault("\"" + std::to_string(end) + "\"", needed, field->width());
            }
        }
    } else if (const auto* entry = qobject_cast<const QLineEdit*>(widget)) {
        QStyleOptionFrame option;
        option.initFrom(entry);
        // The style takes this width off each side for the frame; left at zero, the contents would
        // come out too wide.
        option.lineWidth =
            entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
        const QRect contents =
            entry->style()->subElementRect(QStyle::SE_LineEditContents, &option, entry);
        // The 4 extra pixels are the two that a line edit leaves free at each side of its text.
        const int needed = average_characters(entry, FIELD_MINIMUM_CHARACTERS) + 4;
        if (contents.width() < needed) {
            fault("the typing field", needed, contents.width());
        }
    }
}

// Gathers the visible controls once, checks each alone for being cut and for text room, then
// checks them in pairs. An empty result means no fault was found. The window has to have its final
// size and texts before the call, as only the present geometry is read.
std::vector<std::string> layout_faults(const QWidget* root) {
    std::vector<std::string> faults;
    std::vector<const QWidget*> controls;
    collect_controls(root, root, controls);
    for (const QWidget* control : controls) {
        const QRect whole = in_window(control, root);
        const QRect shown = visible_part(control, root);
        // Any difference counts, so a control that loses a single row or column of pixels is
        // reported.
        if (shown != whole) {
            faults.push_back(describe(control) + " is cut: " + describe(whole) + " shows only " +
                             describe(shown));
        }
        check_text_room(control, faults);
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        // Starting after i looks at each pair once and never compares a control with itself: 20
        // controls make 190 pairs.
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const QRect first = in_window(controls[i], root);
            const QRect second = in_window(controls[j], root);
            // One shared pixel is enough, while controls that merely touch pass: x 0 to 99 beside
            // a start at 100 is no overlap.
            if (first.intersects(second)) {
                faults.push_back(describe(controls[i]) + " " + describe(first) + " overlaps " +
                                 describe(controls[j]) + " " + describe(second));
            } else if (const auto* left = qobject_cast<const QLabel*>(controls[i])) {
                // The names do not tell which label stands on the left; they are just the first
                // and second found, which is why the text area is widened on both sides. A text
                // covering x 10 to 89 then reaches 93, so a neighbour in the same row starting at
                // 92 is reported, and one starting at 94, four pixels clear, is not.
                const auto* right = qobject_cast<const QLabel*>(controls[j]);
                // Texts side by side without space between them read as one.
                if (right && text_area(left, root)
                                 .adjusted(-LABEL_CLEARANCE, 0, LABEL_CLEARANCE, 0)
                                 .intersects(text_area(right, root))) {
                    faults.push_back(describe(left) + " runs into " + describe(right));
                }
            }
        }
    }
    return faults;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  " + line + "\n";
    }
    return text;
}

// Tests bring the window to a size with show_at before they measure it, then read geometry or
// shown text, in many cases through layout_faults.
class LayoutFitTest : public WindowTest {
  protected:
    // The events are processed so that the layout has settled before anything is measured. A
    // widget cannot be resized below its minimum size, so contents that have grown too wide for
    // the size asked fail here. That failure leaves only this function; the calling test goes on.
    void show_at(QSize size) {
        root->show();
        root->resize(size);
        QApplication::processEvents();
        ASSERT_EQ(root->size(), size);
    }

    // Matches the whole text exactly and takes hidden labels too. When none matches it records a
    // failure and returns null, so the caller has to check the result before using it.
    QLabel* label_with_text(const QString& text) const {
        for (QLabel* label : root->findChildren<QLabel*>()) {
            if (label->text() == text) {
                return label;
            }
        }
        ADD_FAILURE() << "no label " << text.toStdString();
        return nullptr;
    }
};

TEST(UiFontTest, SegoeUiOrTheFirstInstalledStandInOrTheSystemDefault) {
    const QStringList stand_ins = {"Liberation Sans", "Arimo", "Arial"};
    struct Case {
        std::set<QString> installed;
        QString expected;
    };
    const std::vector<Case> cases = {
        {{"Segoe UI", "Arial", "DejaVu Sans"}, "Segoe UI"},
        {{"Arial", "Liberation Sans", "DejaVu Sans"}, "Liberation Sans"},
        {{"Arial", "DejaVu Sans"}, "Arial"},
        {{"DejaVu Sans"}, "System Sans"},
        {{}, "System Sans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // The installed fonts come from the case itself, so the result does not depend on the
        // machine that runs the test.
        const auto installed = [&c](const QString& family) {
            return c.installed.count(family) > 0;
        };
        EXPECT_EQ(ui::pick_font_family("Segoe UI", stand_ins, installed, "System Sans"),
                  c.expected);
    }
}

TEST_F(LayoutFitTest, WidgetsDrawWithTheFontFamilyThatWasChosen) {
    start();
    show_at({1040, 780});
    const QString family = ui::ui_font_family();
    EXPECT_TRUE(QFontDatabase::hasFamily(family)) << family.toStdString();
    for (const char* name : {"preset_box", "width_entry", "output_entry", "output_button",
                             "custom_target_label", "preset_info_label"}) {
        SCOPED_TRACE(name);
        // QFontInfo tells the family really used for drawing, whereas the font's own family() only
        // repeats the name that was asked for.
        EXPECT_EQ(QFontInfo(widget<QWidget>(name)->font()).family(), family);
    }
    EXPECT_EQ(QFontInfo(ui::ui_semibold_font(10)).family(), ui::ui_semibold_family());
}

TEST_F(LayoutFitTest, EveryTextIsWholeAndNothingOverlapsOrIsCut) {
    std::vector<QString> descriptions;
    for (const settings::PresetEntry& entry : settings::PRESETS) {
        // An entry without a preset has no description to read, so the text for custom settings
        // stands in its place.
        descriptions.push_back(entry.preset
                                   ? ui::to_qstring(entry.name) + QStringLiteral(": ") +
                                         ui::to_qstring(entry.preset->description)
                                   : QStringLiteral("Custom: enter your own output settings."));
    }
    // Longest is by number of characters, not by drawn width.
    const QString longest_description =
        *std::max_element(descriptions.begin(), descriptions.end(),
                          [](const QString& a, const QString& b) { return a.size() < b.size(); });
    const auto write_images = [this] {
        QStringList files;
        for (const char* name : {"shop-shelf.jpg", "tall-vase.jpg", "harbour-panorama.jpg"}) {
            write_jpeg(home() / name, 64, 48);
            files.append(QString::fromStdString((home() / name).string()));
        }
        return files;
    };

    for (const QSize size : {QSize(1040, 780), QSize(900, 680)}) {
        // Two sizes, each with a first start and with images and long texts, make four passes.
        // start() is called in each one, so texts set in a busy pass are not relied on in the
        // next.
        for (const bool busy : {false, true}) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                         (busy ? ", three images and long texts" : ", first start"));
            ui::QuorvelApp& window = start();
            if (busy) {
                seams->files_to_open = write_images();
                window.select_images();
                // The text goes straight into the label, so the longest description is tried
                // without choosing its preset.
                widget<QLabel>("preset_info_label")->setText(longest_description);
                window.filename_example_var().set(
                    QStringLiteral("Next output: harbour-panorama_prepared.jpg"));
                window.status_var().set(QStringLiteral(
                    "Done. 3 images converted. 1.2 MB saved (64%). Time: 2 min 5 s. Report "
                    "saved. Watermark applied: Bottom right, Normal. 1 image(s) failed."));
            }
            show_at(size);
            // Paints the whole window at once, so whatever a widget settles while painting is in
            // place before it is measured.
            root->grab();
            const std::vector<std::string> faults = layout_faults(root.get());
            EXPECT_TRUE(faults.empty()) << joined(faults);

            const QWidget* canvas = widget<QWidget>("preview_canvas");
            // The canvas has the same size in all four passes: neither a larger window nor long
            // texts may change it. The next check makes sure that none of it is cut off.
            EXPECT_EQ(canvas->size(), QSize(332, 217));
            EXPECT_EQ(visible_part(canvas, root.get()), in_window(canvas, root.get()));
        }
    }
}

TEST_F(LayoutFitTest, SettingsGridKeepsTheCellsOfItsLayout) {
    start();
    show_at({900, 680});
    struct Cell {
        const char* name_or_text;
        int row;
        int column;
        int span;
    };
    // The goal drop-down stands over the prefix field and its Clear button, so that the
    // watermark field below Format and Max width has the room for a shop name.
    const std::vector<Cell> cells = {
        {"Goal", 0, 0, 2},
        {"preset_box", 1, 0, 2},
        {"Format", 0, 2, 1},
        {"format_box", 1, 2, 1},
        {"Max width px (300-6000)", 0, 3, 1},
        {"width_entry", 1, 3, 1},
        {"Size rule", 0, 4, 1},
        {"size_mode_box", 1, 4, 1},
        {"size_mode_button", 1, 4, 1},
        {"Quality (40-95)", 0, 5, 1},
        {"quality_entry", 1, 5, 1},
        {"Target size", 0, 6, 1},
        {"target_box", 1, 6, 1},
        {"custom_target_label", 0, 7, 1},
        {"custom_target_entry", 1, 7, 1},
        {"Output folder", 0, 8, 3},
        {"output_entry", 1, 8, 3},
        {"output_button", 1, 11, 1},
        {"File name prefix", 2, 0, 1},
        {"prefix_entry", 3, 0, 1},
        {"clear_prefix_button", 3, 1, 1},
        {"Watermark text", 2, 2, 3},
        {"watermark_entry", 3, 2, 3},
        {"clear_watermark_button", 3, 5, 1},
        {"Position", 2, 6, 1},
        {"watermark_position_box", 3, 6, 1},
        {"Size", 2, 7, 1},
        {"watermark_size_box", 3, 7, 1},
        {"filename_example_label", 3, 8, 4},
    };
    auto* grid = qobject_cast<QGridLayout*>(widget<QWidget>("settings_grid")->layout());
    ASSERT_NE(grid, nullptr);
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.name_or_text);
        // The object name is tried first; a caption such as "Goal" that has none is then found by
        // its text.
        QWidget* found = root->findChild<QWidget*>(QString::fromUtf8(c.name_or_text));
        if (!found) {
            found = label_with_text(QString::fromUtf8(c.name_or_text));
        }
        ASSERT_NE(found, nullptr);
        QWidget* holder = found;
        // The grid knows only the items placed in it directly and gives -1 for others. A field
        // inside a holder widget is therefore located by climbing to the first ancestor that the
        // grid holds.
        while (holder && grid->indexOf(holder) < 0) {
            holder = holder->parentWidget();
        }
        ASSERT_NE(holder, nullptr) << "not in the settings grid";
        int row = 0;
        int column = 0;
        int row_span = 0;
        int column_span = 0;
        grid->getItemPosition(grid->indexOf(holder), &row, &column, &row_span, &column_span);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(column_span, c.span);
    }
    // Column 10, the last of the three under the output folder field, is the only one that
    // stretches, so extra window width goes to that field. A stretch on another column would take
    // a share of it.
    EXPECT_EQ(grid->columnStretch(10), 1);
    for (int column = 0; column < grid->columnCount(); ++column) {
        if (column != 10) {
            EXPECT_EQ(grid->columnStretch(column), 0) << column;
        }
    }
}

// The size rule's drop-down, whole from the default size up, gives way at the smallest to a
// narrow button whose menu makes the same choice; the width's caption names the rule chosen.
TEST_F(LayoutFitTest, TheSizeRuleGivesWayToANarrowButtonOnlyAtTheSmallestSize) {
    ui::QuorvelApp& window = start();
    auto* box = widget<QComboBox>("size_mode_box");
    auto* narrow = widget<QPushButton>("size_mode_button");
    ASSERT_NE(narrow, nullptr);
    for (const QSize size : {QSize(1400, 900), QSize(1040, 780)}) {
        SCOPED_TRACE(std::to_string(size.width()));
        show_at(size);
        EXPECT_TRUE(box->isVisibleTo(root.get()));
        EXPECT_FALSE(narrow->isVisibleTo(root.get()));
    }
    // These two are ASSERTs because the rest of the test works through the narrow button, which
    // has to be the control in use.
    show_at({900, 680});
    ASSERT_FALSE(box->isVisibleTo(root.get()));
    ASSERT_TRUE(narrow->isVisibleTo(root.get()));
    EXPECT_EQ(narrow->accessibleName(), "Size rule");
    EXPECT_EQ(narrow->accessibleDescription(), "Max width");
    QMenu* menu = narrow->menu();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* choice : menu->actions()) {
        entries.append(choice->text());
        EXPECT_EQ(choice->isChecked(), choice->text() == QStringLiteral("Max width"));
    }
    EXPECT_EQ(entries, QStringList({"Max width", "Longest side"}));
    // trigger() acts as a click on the entry without opening the menu. The choice then has to
    // arrive everywhere it is shown: the variable, the hidden drop-down, the button's description,
    // the menu's check mark and the width's caption.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(window.size_mode_var().get(), "Longest side");
    EXPECT_EQ(box->currentText(), "Longest side");
    EXPECT_EQ(narrow->accessibleDescription(), "Longest side");
    EXPECT_TRUE(menu->actions().at(1)->isChecked());
    EXPECT_EQ(widget<QLabel>("width_label")->text(), "Longest side px (300-6000)");
    EXPECT_TRUE(layout_faults(root.get()).empty()) << joined(layout_faults(root.get()));

    // Widening the window again has to undo the swap, and the longer caption chosen meanwhile must
    // still fit.
    show_at({1040, 780});
    EXPECT_TRUE(box->isVisibleTo(root.get()));
    EXPECT_FALSE(narrow->isVisibleTo(root.get()));
    EXPECT_TRUE(layout_faults(root.get()).empty()) << joined(layout_faults(root.get()));
}

TEST_F(LayoutFitTest, TheOutputFolderShowsItsStartAndItsLastFolderAtBothSizes) {
    ui::QuorvelApp& window = start();
    const QString folder = QStringLiteral("/home/anna/Pictures/Marketplace/Quorvel Output");
    window.output_folder_var().set(folder);
    auto* entry = widget<ui::PathEntry>("output_entry");
    ASSERT_NE(entry, nullptr);
    struct Case {
        QSize size;
        QString start;  // the start the field shows at least
        QString end;    // and the end
    };
    // At the smallest size, beside the goal drop-down that shows "Marketplace Square on White"
    // whole, the field keeps the path's start and end.
    const Case cases[] = {{{1040, 780}, "/home/anna/", "…/Quorvel Output"},
                          {{900, 680}, "/h", "utput"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()));
        show_at(c.size);
        root->grab();
        const QString shown = entry->shown_text();
        // Only the least that must remain is checked, since the exact cut depends on the font's
        // widths: at the smallest size "/h…utput" would be enough. The full path stays in text()
        // and in the tooltip.
        EXPECT_TRUE(shown.startsWith(c.start)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.end)) << shown.toStdString();
        EXPECT_LE(text_width(entry, shown), entry->text_area().width());
        EXPECT_EQ(entry->text(), folder);
        EXPECT_EQ(entry->toolTip(), folder);
    }
    // Coming back from the smallest size shows that the path is shortened anew from the full text
    // as the room grows, not from the shorter form shown before.
    show_at({1040, 780});
    EXPECT_EQ(entry->shown_text(), "/home/anna/…/Quorvel Output");
    EXPECT_TRUE(layout_faults(root.get()).empty()) << joined(layout_faults(root.get()));
}

TEST_F(LayoutFitTest, TheWatermarkFieldShowsAShopNameWholeAtTheDefaultSize) {
    ui::QuorvelApp& window = start();
    const QString name = QStringLiteral("Lilly & Rose Handmade Jewelry!");
    // Guards the sample itself: a changed name of another length would no longer test the room for
    // 30 characters.
    ASSERT_EQ(name.size(), 30);
    window.watermark_text_var().set(name);
    auto* field = widget<QComboBox>("watermark_entry");
    for (const QSize size : {QSize(1040, 780), QSize(1400, 900)}) {
        SCOPED_TRACE(std::to_string(size.width()));
        show_at(size);
        const QLineEdit* typing = field->lineEdit();
        // A line edit keeps two pixels free at each side of its text.
        EXPECT_LE(text_width(typing, name), typing->width() - 4) << "the name is cut";
        EXPECT_TRUE(layout_faults(root.get()).empty()) << joined(layout_faults(root.get()));
    }
    // The smallest window keeps the field's room for typing.
    show_at({900, 680});
    // Here the name may be cut; the field only has to keep room for 8 average characters.
    EXPECT_GE(field->lineEdit()->width(), average_characters(field, FIELD_MINIMUM_CHARACTERS));
}

TEST_F(LayoutFitTest, TheExampleKeepsTheEndOfANameTooLongForItsRoom) {
    ui::QuorvelApp& window = start();
    auto* label = widget<ui::WrapLabel>("filename_example_label");
    ASSERT_NE(label, nullptr);
    struct Case {
        QString name;
        QString kept;  // the end that the last line shows whole
    };
    // The names differ in where a line could break: at hyphens, nowhere within a long run of
    // letters, or between underscores. In each, the kept end holds the suffix and extension, and
    // in the first two the number as well.
    const Case cases[] = {
        {"Summer-Collection-Marketplace-Listing-Special-Offers-For-The-Whole-Family_005_"
         "prepared_2.jpg",
         "_005_prepared_2.jpg"},
        {"closingdownsaleeverythingmustgoclosingdownsaleeverythingmust_005_prepared.webp",
         "_005_prepared.webp"},
        {"IMG_20240312_153045_holiday_at_the_harbour_with_the_whole_family_prepared.jpg",
         "_prepared.jpg"},
    };
    for (const QSize size : {QSize(1040, 780), QSize(900, 680)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(size.width()) + " " + c.name.toStdString());
            const QString example = QStringLiteral("Next output: ") + c.name;
            window.filename_example_var().set(example);
            show_at(size);
            root->grab();
            const QStringList lines = label->shown_lines();
            // The lines are read by index below, so their number is asserted first. The caption
            // has to open the first line and the cut has to fall in the second.
            ASSERT_EQ(lines.size(), 2);
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Next output:")));
            EXPECT_TRUE(lines[1].contains(QStringLiteral("…"))) << lines[1].toStdString();
            EXPECT_TRUE(lines[1].endsWith(c.kept)) << lines[1].toStdString();
            EXPECT_EQ(label->text(), example);
            EXPECT_EQ(label->toolTip(), example);
            EXPECT_TRUE(layout_faults(root.get()).empty()) << joined(layout_faults(root.get()));
        }
    }
    // Still at the smallest size, a name that fits has to appear without a cut, and the tooltip
    // left by the long names has to be gone.
    window.filename_example_var().set(QStringLiteral("Next output: shop-shelf_prepared.jpg"));
    root->grab();
    EXPECT_EQ(label->shown_lines().join(QString()), "Next output: shop-shelf_prepared.jpg");
    EXPECT_TRUE(label->toolTip().isEmpty());
}

TEST_F(LayoutFitTest, NothingMovesWhenTheStatusTheExampleOrTheNameGrow) {
    ui::QuorvelApp& window = start();
    QStringList files;
    for (const char* name : {"a.jpg", "b.jpg"}) {
        write_jpeg(home() / name, 64, 48);
        files.append(QString::fromStdString((home() / name).string()));
    }
    seams->files_to_open = files;
    window.select_images();
    const auto geometries = [this] {
        std::vector<std::pair<std::string, QRect>> all;
        // Takes every visible widget, containers included, so a panel that shifts is noticed even
        // where the controls inside it seem to keep their places.
        for (const QWidget* widget : root->findChildren<QWidget*>()) {
            if (!widget->isWindow() && widget->isVisibleTo(root.get())) {
                all.emplace_back(describe(widget), in_window(widget, root.get()));
            }
        }
        return all;
    };
    for (const QSize size : {QSize(1040, 780), QSize(900, 680)}) {
        SCOPED_TRACE(std::to_string(size.width()));
        // The second size would otherwise begin with the long texts of the first, and the
        // comparison would show no growth.
        window.status_var().set(QStringLiteral("Ready."));
        window.filename_example_var().set(QStringLiteral("Next output: a_prepared.jpg"));
        window.preview_name_var().set(QStringLiteral("a.jpg"));
        show_at(size);
        const auto before = geometries();

        window.status_var().set(QStringLiteral(
            "Done. 2 images saved successfully. Saved: 6.40 MB (81.2%). Time: 1 min 15 sec. "
            "Report saved. Watermark applied: Bottom right, Normal. 1 image(s) failed."));
        window.filename_example_var().set(QStringLiteral(
            "Next output: Summer-Collection-Marketplace-Listing-2025_002_prepared_14.jpg"));
        window.preview_name_var().set(
            QStringLiteral("IMG_20240517_143022_the_harbour_at_dawn_edited_final_v2.jpg"));
        // A longer text may only queue a new layout. Without processing events, the old rectangles
        // would be read again and the test would pass whatever happened.
        QApplication::processEvents();
        const auto after = geometries();
        // The two lists are compared by position, so they need the same length; a widget that
        // appeared or vanished stops the test here.
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            // Rectangles are compared as text, so a failure shows both sizes and positions. The
            // name comes from the list taken before, since a label without an object name is
            // described by its text.
            EXPECT_EQ(describe(after[i].second), describe(before[i].second)) << before[i].first;
        }
    }
}

TEST_F(LayoutFitTest, ThePreviewNameKeepsItsStartAndExtensionOnOneLine) {
    ui::QuorvelApp& window = start();
    show_at({900, 680});
    auto* label = widget<ui::WrapLabel>("preview_name_label");
    ASSERT_NE(label, nullptr);
    for (const QString& name :
         {QStringLiteral("IMG_20240517_143022_the_harbour_at_dawn_edited_final_v2.jpg"),
          // Well beyond the room in any font, so that no font's widths let it fit.
          QStringLiteral("the harbour at dawn, edited once more for the shop window, final.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        window.preview_name_var().set(name);
        root->grab();
        const QStringList lines = label->shown_lines();
        ASSERT_EQ(lines.size(), 1);
        // The cut has to fall inside the name: the first 8 characters, "IMG_2024" for the first
        // one, and the extension both stay.
        EXPECT_TRUE(lines[0].startsWith(name.left(8))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("…")));
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(".jpg")));
        EXPECT_LE(text_width(label, lines[0]), label->contentsRect().width());
        // However long the name, the label may not grow beyond 360 pixels; the full name is in its
        // tooltip.
        EXPECT_LE(label->width(), 360);
        EXPECT_EQ(label->toolTip(), name);
    }
}

}  // namespace
}  // namespace quorvel::testing
