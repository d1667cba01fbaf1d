/*
 * Checks that folder paths and output file names are shortened to fit a width in pixels, measured
 * with real font metrics. Each test turns a sample text into a room through width_of, hands that
 * room to the elide function and compares the text that comes back, so no pixel count is written
 * into the tests.
 */
#include <cmath>

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>

#include "ui/support/window_fixture.h"
#include "ui/text/elision.h"

namespace quorvel::testing {
namespace {

// The whole pixels a text covers, its fraction of a pixel included.
int width_of(const QFontMetrics& metrics, const QString& text) {
    // Rounded up, because a text of 100.2 pixels does not fit into 100: cutting the fraction off
    // would give a room too narrow for the very text it was measured from.
    return static_cast<int>(std::ceil(QFontMetricsF(metrics).horizontalAdvance(text)));
}

TEST(ElidePath, KeepsTheLastFolderWholeAndAsMuchOfTheStartAsFits) {
    const QFontMetrics metrics(QFont(QStringLiteral("Liberation Sans"), 9));
    const QString path = QStringLiteral("/home/anna/Pictures/Marketplace/Quorvel Output");
    struct Case {
        QString path;
        QString room_for;  // the widest text that the room holds
        QString shown;
    };
    // The third room is one letter short of the second row's text, so Pictures goes as a whole and
    // /home/anna/… remains. The fifth room has no place for /home/, so that folder is cut inside.
    // A slash at the end counts as part of the last folder.
    const Case cases[] = {
        {path, path, path},
        {path, "/home/anna/Pictures/…/Quorvel Output", "/home/anna/Pictures/…/Quorvel Output"},
        {path, "/home/anna/Pictures/…/Quorvel Outpu", "/home/anna/…/Quorvel Output"},
        {path, "/home/…/Quorvel Output", "/home/…/Quorvel Output"},
        {path, "/ho…/Quorvel Output", "/ho…/Quorvel Output"},
        {path, "/…/Quorvel Output", "/…/Quorvel Output"},
        {"C:\\Users\\Anna\\Pictures\\Quorvel Output", "C:\\Users\\…\\Quorvel Output",
         "C:\\Users\\…\\Quorvel Output"},
        {"/srv/shop/photos/out/", "/srv/…/out/", "/srv/…/out/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room_for.toStdString());
        EXPECT_EQ(ui::elide_path(c.path, metrics, width_of(metrics, c.room_for)), c.shown);
    }
    // Without room for the last folder, the middle gives way.
    const int narrow = width_of(metrics, QStringLiteral("/home/…Output"));
    // The exact cut depends on the letters' widths, so just both ends and the total width are
    // checked.
    const QString shown = ui::elide_path(path, metrics, narrow);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/h"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Output"))) << shown.toStdString();
    EXPECT_LE(width_of(metrics, shown), narrow);
}

TEST(ElideOutputName, ShortensTheStemAndKeepsNumberMarkerAndExtension) {
    const QFontMetrics metrics(QFont(QStringLiteral("Liberation Sans"), 9));
    struct Case {
        QString name;
        QString kept;
    };
    // The kept part begins at the number, or at the marker where no number stands before it: the
    // 42 and the dots of the third name belong to its stem.
    const Case cases[] = {
        {"closeprefixforthespringsale_005_prepared.jpg", "_005_prepared.jpg"},
        {"closeprefixforthespringsale_005_prepared_12.webp", "_005_prepared_12.webp"},
        {"IMG 42.final.holiday at the harbour_prepared_2.png", "_prepared_2.png"},
        {"holiday_at_the_harbour_0001_prepared.jpg", "_0001_prepared.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The room is measured with closepr for all names. How many letters of another stem fit
        // depends on their widths, so three are compared.
        const int room = width_of(metrics, QStringLiteral("closepr…") + c.kept);
        const QString shown = ui::elide_output_name(c.name, metrics, room);
        EXPECT_TRUE(shown.endsWith(QStringLiteral("…") + c.kept)) << shown.toStdString();
        EXPECT_EQ(shown.left(3), c.name.left(3));
        EXPECT_LE(width_of(metrics, shown), room);
        EXPECT_EQ(ui::elide_output_name(c.name, metrics, width_of(metrics, c.name)), c.name);
        // At any room, the line is no wider than the room: its parts are measured together.
        for (int width = width_of(metrics, QStringLiteral("c…") + c.kept);
             width < width_of(metrics, c.name); ++width) {
            const QString at_width = ui::elide_output_name(c.name, metrics, width);
            // ASSERT ends the test at the first width that fails, instead of repeating the failure
            // for each further pixel.
            ASSERT_LE(width_of(metrics, at_width), width) << at_width.toStdString();
            ASSERT_TRUE(at_width.endsWith(c.kept)) << at_width.toStdString();
        }
    }
    const QString other = QStringLiteral("a text that is no output name at all");
    const QString shown = ui::elide_output_name(other, metrics, width_of(metrics, "a text…at all"));
    EXPECT_EQ(shown.front(), 'a');
    EXPECT_EQ(shown.back(), 'l');
}

}  // namespace
}  // namespace quorvel::testing
