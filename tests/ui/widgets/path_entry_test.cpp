/*
 * Follows one path field through painting, focus, typing and leaving, and compares what it shows
 * with the text it holds. The second line edit is there to take the focus away, since the field
 * shows its whole text while it has the focus and a shortened one otherwise. Shortened texts are
 * read after window.grab(), which paints the window.
 */
#include <QApplication>
#include <QTest>

#include "ui/support/window_fixture.h"
#include "ui/widgets/path_entry.h"

namespace quorvel::testing {
namespace {

TEST(PathEntryTest, EditingShowsAndKeepsTheRealTextAndLeavingShortensItAgain) {
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* entry = new ui::PathEntry(40, &window);
    entry->setGeometry(0, 40, 200, 30);
    const QString folder = QStringLiteral("/home/anna/Pictures/Marketplace/Quorvel Output");
    entry->setText(folder);
    window.show();
    ASSERT_TRUE(activate(&window));
    other->setFocus();

    window.grab();
    EXPECT_EQ(entry->shown_text(), "/home/anna/…/Quorvel Output");
    EXPECT_EQ(entry->text(), folder);
    EXPECT_EQ(entry->toolTip(), folder);

    entry->setFocus();
    ASSERT_TRUE(entry->hasFocus());
    EXPECT_EQ(entry->shown_text(), folder);
    // Moves the cursor to the end and drops any selection, so that the typed characters are
    // appended and replace nothing.
    entry->end(false);
    QTest::keyClicks(entry, QStringLiteral(" 2"));
    EXPECT_EQ(entry->text(), folder + " 2");
    EXPECT_EQ(entry->shown_text(), folder + " 2");

    other->setFocus();
    window.grab();
    EXPECT_EQ(entry->text(), folder + " 2") << "leaving the field changes nothing";
    EXPECT_TRUE(entry->shown_text().startsWith("/home/")) << entry->shown_text().toStdString();
    EXPECT_TRUE(entry->shown_text().endsWith("…/Quorvel Output 2"));
    EXPECT_EQ(entry->toolTip(), folder + " 2");

    entry->setText(QStringLiteral("/srv/out"));
    window.grab();
    EXPECT_EQ(entry->shown_text(), "/srv/out");
    EXPECT_EQ(entry->toolTip(), "/srv/out");
}

}  // namespace
}  // namespace quorvel::testing
