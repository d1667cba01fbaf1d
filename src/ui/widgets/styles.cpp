/*
 * Picks the fonts and builds the one style sheet that gives the window its look. A regular and a
 * semibold family are settled on first use, and both the QFont objects and the style sheet's font
 * declarations are made from them, so the two agree. window_style_sheet writes the rules of the
 * controls and ends with the focus rules, which it makes from the table in focus_marks.
 * configure_styles then applies style, font and sheet, and needs the application object and the
 * root widget to exist. The other functions measure text and find out which signs can be drawn.
 */
#include "ui/widgets/styles.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QStyle>
#include <QStyleFactory>
#include <QTextLayout>
#include <QWidget>

#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

namespace {

constexpr const char* FONT_FAMILY = "Segoe UI";
constexpr const char* SEMIBOLD_FAMILY = "Segoe UI Semibold";

// Stand-ins for "Segoe UI" where it is not installed: common sans families close to its
// widths come first, so the layout's character widths hold; wider ones only after them.
const QStringList& substitute_families() {
    static const QStringList families = {
        QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
        QStringLiteral("Arial"),           QStringLiteral("Helvetica"),
        QStringLiteral("Nimbus Sans"),     QStringLiteral("Noto Sans"),
    };
    return families;
}

// Gives the font database the shape of the `installed` test that pick_font_family takes, so that
// the choice itself depends on no real fonts.
bool is_installed(const QString& family) {
    return QFontDatabase::hasFamily(family);
}

}  // namespace

// The declarations end with a semicolon and hold no selector, so window_style_sheet can append
// them to the body of a rule. The family stands in quotes because its name may hold blanks.
QString ui_font_rule(int points) {
    return QStringLiteral("font-family: \"%1\"; font-size: %2pt; font-weight: 400;")
        .arg(ui_font_family())
        .arg(points);
}

QString pick_font_family(const QString& wanted, const QStringList& substitutes,
                         const std::function<bool(const QString&)>& installed,
                         const QString& system_default) {
    if (installed(wanted)) {
        return wanted;
    }
    for (const QString& family : substitutes) {
        if (installed(family)) {
            return family;
        }
    }
    // The default is returned without asking `installed`, so the result is only as good as what
    // the caller passes.
    return system_default;
}

// Chosen once: the installed families do not change while the program runs.
QString ui_font_family() {
    // The first call fixes the answer and asks the font database, so it must not come before the
    // application object exists.
    static const QString family =
        pick_font_family(QString::fromLatin1(FONT_FAMILY), substitute_families(), is_installed,
                         QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    return family;
}

// Without "Segoe UI Semibold" the weight alone asks the regular family for its semibold
// (or bold) face.
QString ui_semibold_family() {
    static const QString family = is_installed(QString::fromLatin1(SEMIBOLD_FAMILY))
                                      ? QString::fromLatin1(SEMIBOLD_FAMILY)
                                      : ui_font_family();
    return family;
}

QFont ui_font(int points) {
    QFont font(ui_font_family());
    font.setPointSize(points);
    return font;
}

QFont ui_semibold_font(int points) {
    QFont font(ui_semibold_family());
    // Set even when the family is itself a semibold one, since the same code also serves the
    // regular family that stands in for it.
    font.setWeight(QFont::DemiBold);
    font.setPointSize(points);
    return font;
}

QString ui_semibold_rule(int points) {
    return QStringLiteral("font-family: \"%1\"; font-size: %2pt; font-weight: 600;")
        .arg(ui_semibold_family())
        .arg(points);
}

// What Qt draws: each glyph comes from the first family that has the character, and a glyph
// index of 0 is the missing-glyph box of the font asked for.
bool draws_character(const QFont& font, char32_t character) {
    // fromUcs4 makes a surrogate pair of a character above U+FFFF, so such signs are tested whole.
    QTextLayout layout(QString::fromUcs4(&character, 1), font);
    // A text layout has glyph runs only after a line has been laid out, so one line is made
    // although nothing is painted.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // all_of is true for an empty range, so a layout without runs, or a run without glyphs, has to
    // be refused separately.
    return !runs.isEmpty() && std::all_of(runs.begin(), runs.end(), [](const QGlyphRun& run) {
        const QList<quint32> glyphs = run.glyphIndexes();
        return !glyphs.isEmpty() && !glyphs.contains(0);
    });
}

QString signed_caption(const QString& words, SignPlace place, const QString& sign,
                       const QString& stand_in,
                       const std::function<bool(const QString& sign)>& drawable) {
    QString shown;
    if (drawable(sign)) {
        shown = sign;
    } else if (!stand_in.isEmpty() && drawable(stand_in)) {
        shown = stand_in;
    }
    // Also reached when `sign` is empty and `drawable` accepts it; the words then stay free of
    // stray blanks.
    if (shown.isEmpty()) {
        return words;
    }
    return place == SignPlace::Before ? shown + QStringLiteral("  ") + words
                                      : words + QStringLiteral("  ") + shown;
}

// The digit 0 serves as the average character: 10 characters of a font whose 0 is 7 pixels wide
// give 70. The widget's font must be final by then, as a later change does not alter a width
// already taken.
int character_width(const QWidget* widget, int characters) {
    return characters * QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0'));
}

int widest_text(const QFont& font, const QStringList& texts) {
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString& text : texts) {
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // Rounded up, since a text of 41.2 pixels would be cut off in 41; this gives 42. An empty list
    // gives 0.
    return static_cast<int>(std::ceil(widest));
}

// Border and padding of a mark add up to those of the control's plain rule in window_style_sheet:
// the primary button has 0 + 10 pixels above its text and 2 + 8 with the mark, the quiet one 1 + 7
// and 2 + 6. The neighbouring colours repeat that function's backgrounds by hand. A change of
// padding, border or background there therefore needs the same change here.
const std::vector<FocusMark>& focus_marks() {
    static const std::vector<FocusMark> marks = {
        {QStringLiteral("QPushButton[variant=\"primary\"]:focus"),
         QColor(0x00, 0x00, 0x00),
         2,
         QStringLiteral("padding: 8px 16px;"),
         {QColor(0x17, 0x69, 0xE0), QColor(0x12, 0x5F, 0xCF), QColor(0x0F, 0x55, 0xBC),
          QColor(0xFF, 0xFF, 0xFF)}},
        {QStringLiteral("QPushButton[variant=\"secondary\"]:focus"),
         QColor(0x17, 0x69, 0xE0),
         2,
         QStringLiteral("padding: 6px 10px;"),
         {QColor(0xED, 0xF2, 0xF7), QColor(0xE2, 0xEA, 0xF2), QColor(0xD8, 0xE2, 0xEC),
          QColor(0xFF, 0xFF, 0xFF)}},
        {QStringLiteral("QPushButton[variant=\"quiet\"]:focus"),
         QColor(0x17, 0x69, 0xE0),
         2,
         QStringLiteral("padding: 6px 10px;"),
         {QColor(0xFF, 0xFF, 0xFF), QColor(0xF6, 0xF8, 0xFA), QColor(0xED, 0xF1, 0xF5)}},
        {QStringLiteral("#about_button:focus"),
         QColor(0xFF, 0xFF, 0xFF),
         2,
         QStringLiteral("padding: 4px 10px;"),
         {QColor(0x24, 0x48, 0x66), QColor(0x31, 0x5A, 0x7D), QColor(0x17, 0x32, 0x4D)}},
        {QStringLiteral("#file_listbox:focus"),
         QColor(0x17, 0x69, 0xE0),
         2,
         QStringLiteral("padding: 0px;"),
         {QColor(0xF8, 0xFA, 0xFC), QColor(0xDC, 0xEB, 0xFF), QColor(0xFF, 0xFF, 0xFF)}},
    };
    return marks;
}

// Drawn over the field's own frame, which the style draws: a border in the style sheet would
// take the arrows off the spin boxes and the drop-downs.
const FocusMark& field_focus_mark() {
    // The selector is a plain description and `rest` is empty, because no rule is made from this
    // mark: it is kept out of focus_marks, which window_style_sheet turns into rules.
    static const FocusMark mark{QStringLiteral("drop-downs, spin boxes and entries"),
                                QColor(0x17, 0x69, 0xE0),
                                2,
                                QString(),
                                {QColor(0xFF, 0xFF, 0xFF)}};
    return mark;
}

// Of two equally specific rules Qt follows the later one, and a state rule names only what
// changes, so font and padding still come from the plain rule. Moving a rule can thus change the
// look although its text stays the same.
QString window_style_sheet() {
    QString sheet;
    const auto rule = [&sheet](const QString& selector, const QString& body) {
        sheet += selector + QStringLiteral(" { ") + body + QStringLiteral(" }\n");
    };
    rule(QStringLiteral("#quorvel_root"), QStringLiteral("background: #F3F5F7;"));
    rule(QStringLiteral("QFrame[variant=\"app\"]"), QStringLiteral("background: #F3F5F7;"));
    rule(QStringLiteral("QFrame[variant=\"card\"]"),
         QStringLiteral("background: #FFFFFF; border: none;"));

    rule(QStringLiteral("QLabel[variant=\"card\"]"),
         QStringLiteral("background: #FFFFFF; color: #18212B; ") + ui_font_rule(10));
    rule(QStringLiteral("QLabel[variant=\"section\"]"),
         QStringLiteral("background: #FFFFFF; color: #18212B; ") + ui_semibold_rule(11));
    rule(QStringLiteral("QLabel[variant=\"muted\"]"),
         QStringLiteral("background: #FFFFFF; color: #66717E; ") + ui_font_rule(9));
    // Only the colour changes; background and font stay those of the plain muted rule.
    rule(QStringLiteral("QLabel[variant=\"muted\"]:disabled"), QStringLiteral("color: #777777;"));
    rule(QStringLiteral("QLabel[variant=\"toolbar\"]"),
         QStringLiteral("background: #FFFFFF; color: #46515D; ") + ui_semibold_rule(9));

    // State rules come after the plain ones: pressed wins over the pointer, which wins over
    // the disabled look.
    rule(QStringLiteral("QPushButton[variant=\"primary\"]"),
         QStringLiteral("background: #1769E0; color: #FFFFFF; border: none; "
                        "padding: 10px 18px; ") +
             ui_semibold_rule(10));
    rule(QStringLiteral("QPushButton[variant=\"primary\"]:disabled"),
         QStringLiteral("background: #A8B8CD; color: #F4F6F8;"));
    rule(QStringLiteral("QPushButton[variant=\"primary\"]:hover"),
         QStringLiteral("background: #125FCF;"));
    rule(QStringLiteral("QPushButton[variant=\"primary\"]:pressed"),
         QStringLiteral("background: #0F55BC;"));

    rule(QStringLiteral("QPushButton[variant=\"secondary\"]"),
         QStringLiteral("background: #EDF2F7; color: #213040; border: none; "
                        "padding: 8px 12px; ") +
             ui_semibold_rule(9));
    // The background for the pointer and the one for a press also stand in this button's entry in
    // focus_marks.
    rule(QStringLiteral("QPushButton[variant=\"secondary\"]:hover"),
         QStringLiteral("background: #E2EAF2;"));
    rule(QStringLiteral("QPushButton[variant=\"secondary\"]:pressed"),
         QStringLiteral("background: #D8E2EC;"));

    // The one button with a border of its own, so its padding is a pixel less than the secondary
    // button's and both come out the same size: 1 + 7 against 0 + 8 above the text.
    rule(QStringLiteral("QPushButton[variant=\"quiet\"]"),
         QStringLiteral("background: #FFFFFF; color: #4C5967; border: 1px solid #9E9A91; "
                        "padding: 7px 11px; ") +
             ui_font_rule(9));
    rule(QStringLiteral("QPushButton[variant=\"quiet\"]:disabled"),
         QStringLiteral("color: #999999;"));
    rule(QStringLiteral("QPushButton[variant=\"quiet\"]:hover"),
         QStringLiteral("background: #F6F8FA;"));
    rule(QStringLiteral("QPushButton[variant=\"quiet\"]:pressed"),
         QStringLiteral("background: #EDF1F5;"));

    rule(QStringLiteral("QComboBox[variant=\"modern\"], QLineEdit[variant=\"modern\"], "
                        "QAbstractSpinBox[variant=\"modern\"]"),
         QStringLiteral("padding: 6px; ") + ui_font_rule(9));

    // The border has the trough's colour and so does not show. Equal least and greatest heights
    // keep a layout from stretching the bar.
    rule(QStringLiteral("QProgressBar[variant=\"blue\"]"),
         QStringLiteral("background: #E3E9EF; border: 1px solid #E3E9EF; border-radius: 0px; "
                        "min-height: 8px; max-height: 8px;"));
    // The sweeping block of ProgressDisplay is drawn through the bar's style, so it takes this
    // colour too.
    rule(QStringLiteral("QProgressBar[variant=\"blue\"]::chunk"),
         QStringLiteral("background: #1769E0;"));

    rule(QStringLiteral("#header, #header_left"), QStringLiteral("background: #17324D;"));
    rule(QStringLiteral("#header_title"),
         QStringLiteral("background: #17324D; color: #FFFFFF; ") + ui_semibold_rule(20));
    rule(QStringLiteral("#header_subtitle"),
         QStringLiteral("background: #17324D; color: #C7D6E5; ") + ui_font_rule(9));
    rule(QStringLiteral("#about_button"),
         QStringLiteral("background: #244866; color: #EAF2F8; border: none; "
                        "padding: 6px 12px; ") +
             ui_semibold_rule(8));
    rule(QStringLiteral("#about_button:hover, #about_button:pressed"),
         QStringLiteral("background: #315A7D; color: #FFFFFF;"));
    rule(QStringLiteral("#privacy_badge"),
         QStringLiteral("background: #244866; color: #EAF2F8; padding: 6px 12px; ") +
             ui_semibold_rule(8));

    rule(QStringLiteral("#list_container, #preview_holder"),
         QStringLiteral("background: #FFFFFF; border: none;"));
    // One pixel of border and one of padding leave room for the two-pixel focus border, so the
    // rows do not shift when the list gets the focus.
    rule(QStringLiteral("#file_listbox"),
         QStringLiteral("background: #F8FAFC; color: #1D2834; border: 1px solid #C5CFD9; "
                        "padding: 1px; outline: 0; ") +
             ui_font_rule(10));
    rule(QStringLiteral("#file_listbox::item"), QStringLiteral("border: none; padding: 0px;"));
    // The list's bar: a grey handle that stands out from its trough as the borders do.
    rule(QStringLiteral("#scrollbar:vertical"),
         QStringLiteral("background: #EEF2F5; border: none; width: 12px; margin: 0px;"));
    // The margin leaves 8 of the bar's 12 pixels for the handle, and a radius of 4 rounds its ends
    // fully. The least height keeps the handle easy to grab in a long list.
    rule(QStringLiteral("#scrollbar::handle:vertical"),
         QStringLiteral("background: #9AA7B4; border-radius: 4px; margin: 2px; min-height: 24px;"));
    rule(QStringLiteral("#scrollbar::handle:vertical:hover, #scrollbar::handle:vertical:pressed"),
         QStringLiteral("background: #7F8C99;"));
    // Without height the arrow buttons at both ends vanish and the handle has the whole length to
    // move in.
    rule(QStringLiteral("#scrollbar::add-line:vertical, #scrollbar::sub-line:vertical"),
         QStringLiteral("height: 0px; border: none; background: none;"));
    rule(QStringLiteral("#scrollbar::add-page:vertical, #scrollbar::sub-page:vertical"),
         QStringLiteral("background: none;"));
    // Dialog buttons show their text only, as every other button of the window does.
    rule(QStringLiteral("QDialogButtonBox"),
         QStringLiteral("dialogbuttonbox-buttons-have-icons: 0;"));
    // The second selector holds the same colours while another window is active.
    rule(QStringLiteral("#file_listbox::item:selected, #file_listbox::item:selected:!active"),
         QStringLiteral("background: #DCEBFF; color: #153B66;"));
    // A mark is a wider border with the padding narrowed to match, so that nothing moves; the
    // pointer and press rules change only the background under it.
    for (const FocusMark& mark : focus_marks()) {
        // The first mark gives "border: 2px solid #000000; padding: 8px 16px;". These rules stand
        // last, so their border and padding win over those of the plain rules.
        rule(mark.selector, QStringLiteral("border: %1px solid %2; %3")
                                .arg(mark.width)
                                .arg(mark.ring.name(QColor::HexRgb).toUpper(), mark.rest));
    }
    return sheet;
}

// The object name must match the "#quorvel_root" selector, or the window loses its background.
void QuorvelApp::configure_styles() {
    root_->setObjectName(QStringLiteral("quorvel_root"));
    // create gives null for a style it does not know, and the platform's style then stays. The
    // application takes ownership of the new one.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    // Reaches the widgets for which the sheet has no font rule.
    QApplication::setFont(ui_font(10));
    root_->setStyleSheet(window_style_sheet());
}

}  // namespace quorvel::ui
