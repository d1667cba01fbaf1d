// The window on small and scaled screens: a laptop's 1024 x 768 and a 1920 x 1080 screen at
// 200 %, which windows see as 960 x 540.

#include "ui/window/screen_fit.h"

#include <filesystem>
#include <string>

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include "ui/support/window_fixture.h"

namespace quorvel::testing {
namespace {

// Set before the test program makes its QApplication, instead of the usual test screens.
const bool screens_in_place = [] {
    const std::filesystem::path screens =
        std::filesystem::path(__FILE__).parent_path() / "screen_fit_screens.json";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screens.string().c_str());
    qputenv("QT_SCREEN_SCALE_FACTORS", "scaled=2");
    return true;
}();

TEST(FitToScreen, TheSizeAndTheMinimumShrinkToTheRoomTheFrameLeaves) {
    struct Case {
        const char* name;
        ui::WindowSize wanted;
        ui::WindowSize available;
        ui::FrameMargins frame;
        ui::ScreenFit fit;
    };
    const ui::WindowSize minimum{900, 680};
    const Case cases[] = {
        {"room enough", {1040, 780}, {1920, 1080}, {1, 22, 1, 1}, {{1040, 780}, {900, 680}}},
        {"a laptop", {1040, 780}, {1024, 768}, {1, 22, 1, 1}, {{1022, 745}, {900, 680}}},
        {"200 % on 1920 x 1080", {1040, 780}, {960, 540}, {1, 22, 1, 1}, {{958, 517}, {900, 517}}},
        {"smaller than the minimum", {800, 600}, {1920, 1080}, {}, {{900, 680}, {900, 680}}},
        {"no frame known yet", {2000, 2000}, {800, 600}, {}, {{800, 600}, {800, 600}}},
        {"no screen", {1040, 780}, {0, 0}, {}, {{1040, 780}, {900, 680}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::fit_to_screen(c.wanted, minimum, c.available, c.frame), c.fit);
    }
    // The frame goes as little as needed onto the area.
    EXPECT_EQ(ui::frame_on_area({-10, 700, 500, 100}, {0, 0, 1024, 768}),
              (ui::WindowRect{0, 668, 500, 100}));
    EXPECT_EQ(ui::frame_on_area({1100, 20, 960, 540}, {1024, 0, 960, 540}),
              (ui::WindowRect{1024, 0, 960, 540}));
}

class ScreenFitTest : public WindowTest {
  protected:
    QScreen* screen_named(const char* name) const {
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen->name() == QLatin1String(name)) {
                return screen;
            }
        }
        ADD_FAILURE() << "no screen " << name;
        return QGuiApplication::primaryScreen();
    }

    // The window made on `screen`, shown, and given the time to settle with its frame.
    ui::QuorvelApp& start_on(QScreen* screen) {
        app.reset();
        root = std::make_unique<QWidget>();
        root->move(screen->availableGeometry().topLeft());
        app =
            std::make_unique<ui::QuorvelApp>(root.get(), ui::AppOptions{base::current_os(), seams});
        root->show();
        QTest::qWait(50);
        return *app;
    }

    // What the user sees of a widget: its rectangle, in the window, cut by every ancestor's.
    QRect visible_part(const QWidget* widget) const {
        QRect visible(widget->mapTo(root.get(), QPoint(0, 0)), widget->size());
        for (const QWidget* outer = widget->parentWidget(); outer && outer != root.get();
             outer = outer->parentWidget()) {
            visible &= QRect(outer->mapTo(root.get(), QPoint(0, 0)), outer->size());
        }
        return visible & root->rect();
    }

    void expect_whole(const char* name) const {
        const QWidget* shown = widget<QWidget>(name);
        EXPECT_EQ(visible_part(shown).size(), shown->size()) << name << " is cut";
    }

    void expect_on_screen(QScreen* screen) const {
        EXPECT_TRUE(screen->availableGeometry().contains(root->frameGeometry()))
            << root->frameGeometry().width() << "x" << root->frameGeometry().height();
        EXPECT_LE(root->minimumWidth(), root->width());
        EXPECT_LE(root->minimumHeight(), root->height());
        // The main button and the status line are always in view.
        expect_whole("convert_button");
        expect_whole("status_label");
        expect_whole("open_folder_button");
    }

    QAbstractScrollArea* panel() const { return widget<QAbstractScrollArea>("window_panel"); }
};

TEST_F(ScreenFitTest, OnALaptopTheWindowFitsAndNothingScrolls) {
    QScreen* laptop = screen_named("laptop");
    start_on(laptop);
    expect_on_screen(laptop);
    EXPECT_FALSE(panel()->verticalScrollBar()->isVisible());
    EXPECT_FALSE(panel()->horizontalScrollBar()->isVisible());
    expect_whole("watermark_entry");

    // A stored size far larger comes back fitted too.
    write_settings({{"window_geometry", "1600x1200+40+30"}});
    start_on(laptop);
    expect_on_screen(laptop);
}

TEST_F(ScreenFitTest, At200PercentTheSettingsScrollAndTheFocusedControlIsBroughtIntoView) {
    QScreen* scaled = screen_named("scaled");
    ASSERT_EQ(scaled->availableGeometry().size(), QSize(960, 540));
    for (const nlohmann::ordered_json& stored :
         {nlohmann::ordered_json(), nlohmann::ordered_json("1040x780+1100+20")}) {
        SCOPED_TRACE(stored.dump());
        if (!stored.is_null()) {
            write_settings({{"window_geometry", stored}});
        }
        start_on(scaled);
        EXPECT_EQ(root->screen(), scaled);
        expect_on_screen(scaled);
        EXPECT_LT(root->minimumHeight(), ui::QuorvelApp::MINIMUM_HEIGHT);
        ASSERT_TRUE(panel()->verticalScrollBar()->isVisible()) << "the panel scrolls";
        EXPECT_FALSE(panel()->horizontalScrollBar()->isVisible());

        // Whatever the keyboard reaches is scrolled into view, the last field and the first.
        for (const char* name : {"watermark_size_box", "select_button", "watermark_entry"}) {
            SCOPED_TRACE(name);
            QWidget* field = widget<QWidget>(name);
            field->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            const QRect in_view(field->mapTo(panel()->viewport(), QPoint(0, 0)), field->size());
            EXPECT_TRUE(panel()->viewport()->rect().contains(in_view));
        }
    }
}

}  // namespace
}  // namespace quorvel::testing
