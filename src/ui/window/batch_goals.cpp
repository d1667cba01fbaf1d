// What a batch is given besides the settings grid: the goals made besides the chosen one,
// ticked in a menu beside the goal drop-down, the name pattern and the keeping of originals
// that are smaller; and the size rule, whose choice names the width's caption.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "base/text.h"
#include "engine/naming.h"
#include "settings/catalogue.h"
#include "ui/text/qt_text.h"
#include "ui/widgets/styles.h"
#include "ui/widgets/tick_menu.h"
#include "ui/widgets/wrap_label.h"
#include "ui/window/name_pattern_dialog.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

namespace fs = std::filesystem;

namespace {

// "+ More goals" while none is ticked, then how many are ("+ 2 more goals").
QString further_goals_text(std::size_t count) {
    if (count == 0) {
        return QStringLiteral("+ More goals");
    }
    return QStringLiteral("+ %1 more %2")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("goal") : QStringLiteral("goals"));
}

}  // namespace

// The button stands at the right of the goal's caption, over the drop-down, and looks like a
// link there: the row of fields has no room to spare at the window's smallest width, the row
// of captions has. Its frame is there all along, in white, so that the focus's blue frame
// moves nothing.
QWidget* QuorvelApp::with_further_goals(QWidget* goal_caption) {
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(goal_caption, 0, Qt::AlignLeft | Qt::AlignBottom);
    row->addStretch(1);
    auto* button = new QPushButton(further_goals_text(0));
    button->setObjectName(QStringLiteral("further_goals_button"));
    button->setFocusPolicy(Qt::TabFocus);
    button->setAutoDefault(false);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(QStringLiteral("Further goals"));
    button->setToolTip(QStringLiteral(
        "Further goals made from the same photos in the same batch, each into a folder of its "
        "own; the name pattern; keeping originals that are smaller"));
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: #1769E0; background: transparent; padding: 0px 3px; "
                       "border: 1px solid transparent; border-radius: 3px; ") +
        ui_semibold_rule(9) +
        QStringLiteral(" } QPushButton:hover { text-decoration: underline; } "
                       "QPushButton:focus { border-color: #1769E0; } "
                       "QPushButton::menu-indicator { image: none; width: 0px; }"));
    auto* menu = new TickMenu(button);
    menu->setObjectName(QStringLiteral("further_goals_menu"));
    menu->setAccessibleName(QStringLiteral("Further goals"));
    connect(menu, &QMenu::aboutToShow, this, &QuorvelApp::fill_further_goals_menu);
    button->setMenu(menu);
    row->addWidget(button, 0, Qt::AlignRight | Qt::AlignBottom);
    further_goals_button_ = button;
    return cell;
}

void QuorvelApp::fill_further_goals_menu() {
    QMenu* menu = further_goals_button_->menu();
    menu->clear();
    QAction* heading = menu->addAction(QStringLiteral("Also make, each in a folder of its own:"));
    heading->setEnabled(false);
    const QString chosen = preset_var_.get();
    for (const settings::PresetEntry& entry : settings::PRESETS) {
        if (!entry.preset) {
            continue;
        }
        const QString goal = to_qstring(entry.name);
        QAction* tick = menu->addAction(goal == chosen ? goal + QStringLiteral(" (chosen)") : goal);
        tick->setCheckable(true);
        tick->setObjectName(goal);
        if (goal == chosen) {
            // Made anyway: it is the batch's own goal.
            tick->setChecked(true);
            tick->setEnabled(false);
            continue;
        }
        tick->setChecked(std::find(further_goals_.begin(), further_goals_.end(),
                                   std::string(entry.name)) != further_goals_.end());
        connect(tick, &QAction::toggled, this,
                [this, goal](bool ticked) { tick_further_goal(goal, ticked); });
    }
    menu->addSeparator();
    QAction* keep = menu->addAction(QStringLiteral("Keep the original when it is smaller"));
    keep->setObjectName(QStringLiteral("keep_original"));
    keep->setCheckable(true);
    keep->setChecked(keep_original_when_smaller_);
    connect(keep, &QAction::toggled, this, &QuorvelApp::set_keep_original_when_smaller);
    QAction* pattern =
        menu->addAction(QStringLiteral("Name pattern: %1...")
                            .arg(name_pattern_.isEmpty() ? QStringLiteral("Off") : name_pattern_));
    pattern->setObjectName(QStringLiteral("name_pattern"));
    connect(pattern, &QAction::triggered, this, &QuorvelApp::choose_name_pattern);
}

void QuorvelApp::update_further_goals_button() {
    if (!further_goals_button_) {
        return;
    }
    // The chosen goal is made anyway, not counted again.
    const std::string chosen = preset_var_.get_utf8();
    QStringList ticked;
    for (const std::string& goal : further_goals_) {
        if (goal != chosen) {
            ticked << to_qstring(goal);
        }
    }
    further_goals_button_->setText(further_goals_text(static_cast<std::size_t>(ticked.size())));
    further_goals_button_->setAccessibleDescription(
        ticked.isEmpty() ? QStringLiteral("None ticked")
                         : QStringLiteral("Also making ") + ticked.join(QStringLiteral(", ")));
}

void QuorvelApp::tick_further_goal(const QString& goal, bool ticked) {
    const std::string name = goal.toStdString();
    std::vector<std::string> goals;
    for (const settings::PresetEntry& entry : settings::PRESETS) {
        const bool was_ticked = std::find(further_goals_.begin(), further_goals_.end(),
                                          std::string(entry.name)) != further_goals_.end();
        if (entry.name == name ? ticked : was_ticked) {
            goals.emplace_back(entry.name);
        }
    }
    further_goals_ = goals;
    update_further_goals_button();
    update_filename_example();
    refresh_predicted_result();
    save_settings();
    set_status(ticked
                   ? QStringLiteral("Also making %1. Each goal's outputs go into a folder of its "
                                    "own, named after the goal.")
                         .arg(goal)
                   : QStringLiteral("%1 is no longer made.").arg(goal));
}

void QuorvelApp::set_keep_original_when_smaller(bool keep) {
    keep_original_when_smaller_ = keep;
    save_settings();
    set_status(keep ? QStringLiteral("A photo that meets its goal as it is keeps its own file "
                                     "when that is smaller than its re-encoding.")
                    : QStringLiteral("Every photo is re-encoded."));
}

void QuorvelApp::choose_name_pattern() {
    auto* dialog = new NamePatternDialog(root_, name_pattern_, [this](const QString& pattern) {
        return to_qstring(next_output_name(pattern));
    });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { set_name_pattern(dialog->pattern()); });
    dialog->open();
}

void QuorvelApp::set_name_pattern(const QString& pattern) {
    name_pattern_ = pattern.trimmed();
    update_filename_example();
    save_settings();
    set_status(name_pattern_.isEmpty()
                   ? QStringLiteral("Name pattern off. The outputs get the usual names.")
                   : QStringLiteral("Name pattern set. %1.").arg(filename_example_var_.get()));
}

void QuorvelApp::on_size_mode_changed() {
    update_size_caption();
    refresh_preview();
    save_settings();
}

// Where the window is too narrow for the size rule's drop-down, this button stands in its
// place: its menu offers the same choice, and the width's caption tells the one chosen.
QPushButton* QuorvelApp::size_rule_menu_button() {
    auto* button = new QPushButton(QStringLiteral("▾"));
    button->setObjectName(QStringLiteral("size_mode_button"));
    button->setProperty(VARIANT, QStringLiteral("quiet"));
    button->setFocusPolicy(Qt::TabFocus);
    button->setAutoDefault(false);
    button->setAccessibleName(QStringLiteral("Size rule"));
    button->setStyleSheet(
        QStringLiteral("QPushButton { padding: 5px 5px; } "
                       "QPushButton::menu-indicator { image: none; width: 0px; }"));
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("size_mode_menu"));
    menu->setAccessibleName(QStringLiteral("Size rule"));
    auto* choices = new QActionGroup(menu);
    for (const std::string_view option : settings::SIZE_MODE_OPTIONS) {
        const QString name = to_qstring(option);
        QAction* choice = menu->addAction(name);
        choice->setCheckable(true);
        choices->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, name] {
            size_mode_var_.set(name);
            on_size_mode_changed();
        });
    }
    // The rule chosen is read with the button and ticked in its menu, as a drop-down shows it.
    const auto show_rule = [this, button, menu] {
        const QString rule = size_mode_var_.get();
        button->setAccessibleDescription(rule);
        button->setToolTip(QStringLiteral("Size rule: %1").arg(rule));
        for (QAction* choice : menu->actions()) {
            choice->setChecked(choice->text() == rule);
        }
    };
    connect(&size_mode_var_, &TextVar::changed, button, show_rule);
    show_rule();
    button->setMenu(menu);
    button->hide();
    return button;
}

void QuorvelApp::update_size_caption() {
    if (!width_label_) {
        return;
    }
    const bool longest =
        size_mode_var_.get_utf8() == settings::name_of(settings::SizeMode::LongestSide);
    const QString max_width = QStringLiteral("Max width px (300-6000)");
    const QString longest_side = QStringLiteral("Longest side px (300-6000)");
    width_label_->setText(longest ? longest_side : max_width);
    // The room of either caption, so that no column moves when the rule changes.
    width_label_->keep_room_for(longest ? max_width : longest_side);
}

std::string QuorvelApp::next_output_name(const QString& pattern) const {
    const auto index = static_cast<std::size_t>(get_current_selected_index());
    const std::string goal = preset_var_.get_utf8();
    const bool subfolder = std::any_of(further_goals_.begin(), further_goals_.end(),
                                       [&goal](const std::string& other) { return other != goal; });
    const std::string format = output_format_var_.get_utf8();
    if (pattern.trimmed().isEmpty() || engine::name_pattern_problem(pattern.toStdString())) {
        std::string folder = output_folder_var_.get_utf8();
        if (subfolder) {
            const std::string trimmed = base::trim(folder);
            std::error_code error;
            const fs::path root =
                trimmed.empty() ? fs::current_path(error) : base::path_from_utf8(trimmed);
            folder =
                base::path_to_utf8(root / base::path_from_utf8(engine::goal_folder_name(goal)));
        }
        return engine::compute_next_output_name(format, filename_prefix_var_.get_utf8(), index,
                                                selected_files_, folder);
    }
    engine::NameTokens tokens{.name = "original-name",
                              .number = static_cast<long long>(index) + 1,
                              .goal = engine::goal_folder_name(goal),
                              .folder = "folder-name",
                              .variant = engine::variant_for(0)};
    if (index < selected_files_.size()) {
        const fs::path& input = selected_files_[index];
        tokens.name = engine::input_stem(input);
        tokens.folder = base::path_to_utf8(input.parent_path().filename());
        const auto same_folder = std::count_if(
            selected_files_.begin(), selected_files_.begin() + static_cast<std::ptrdiff_t>(index),
            [&input](const fs::path& other) {
                return other.parent_path().lexically_normal() ==
                       input.parent_path().lexically_normal();
            });
        tokens.variant = engine::variant_for(static_cast<std::size_t>(same_folder));
    }
    const std::string_view extension =
        engine::extension_for_format(settings::parse_output_format(base::to_upper_ascii(format))
                                         .value_or(settings::OutputFormat::Jpg));
    return engine::expand_name_pattern(pattern.toStdString(), tokens) + std::string(extension);
}

}  // namespace quorvel::ui
