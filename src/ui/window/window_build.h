#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/widgets/path_entry.h"
#include "ui/widgets/text_spin_box.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

// What the build steps share: the columns that take the header band and the cards, and what can
// be measured only once every widget has its place, and so its style, in the steps' order.
// The controls are kept as they are made, each with what it calls, for the connections and the
// shortcuts.
struct QuorvelApp::Build {
    // The header band and the main frame, which scroll where the window is too small for them,
    // and below them the actions, which never do.
    QVBoxLayout* panel_column = nullptr;
    QVBoxLayout* main_column = nullptr;
    QVBoxLayout* actions_column = nullptr;
    QWidget* panel_view = nullptr;
    std::vector<std::function<void()>> once_placed;
    std::vector<std::pair<QPushButton*, void (QuorvelApp::*)()>> clicks;
    std::vector<std::pair<const SettingControl*, QWidget*>> settings;
    QPushButton* about_button = nullptr;
    QPushButton* select_button = nullptr;
    QPushButton* folder_button = nullptr;
    PathEntry* output_entry = nullptr;
    QWidget* status_area = nullptr;
    std::vector<TextSpinBox*> numbers;

    QPushButton* clicks_to(QPushButton* pushed, void (QuorvelApp::*handler)()) {
        clicks.emplace_back(pushed, handler);
        return pushed;
    }
};

}  // namespace quorvel::ui
