// The window as a screen reader reads it through AT-SPI: every interface is reached from the
// window's own by walking children, as the bridge does, and read for its role, name, value,
// description, state and relations.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "ui/accessibility/accessibility.h"
#include "ui/support/batch_helpers.h"
#include "ui/support/window_fixture.h"

namespace quorvel::testing {
namespace {

// One interface as it was when walk reached it. The texts and the role are copies and do not
// follow later changes; a test that changes the window afterwards has to ask through `accessible`
// again.
struct Node {
    QAccessibleInterface* accessible = nullptr;
    QString object_name;  // of the widget it stands for; empty for rows
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString value;
    QString description;
};

// Names a node in failure messages: the object name, or the role's number in angle brackets where
// there is none, then the accessible name in quotes.
std::string describe(const Node& node) {
    return (node.object_name.isEmpty() ? QStringLiteral("<%1>").arg(node.role) : node.object_name)
               .toStdString() +
           " \"" + node.name.toStdString() + "\"";
}

// Every interface under `parent`, each also checked to be the child its parent says it is.
void walk(QAccessibleInterface* parent, std::vector<Node>& nodes) {
    // Depth first, each parent before its children. The interface the walk starts from is not
    // added itself, so a test that wants the window's own role or name has to query it.
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        if (!child) {
            // A missing child fails the test but not the walk, so that one gap does not hide what
            // is wrong with its siblings.
            ADD_FAILURE() << "child " << i << " of "
                          << parent->text(QAccessible::Name).toStdString() << " is missing";
            continue;
        }
        // Compares pointers, so parent() must hand out the very interface the walk came down
        // through, not another one for the same widget.
        EXPECT_EQ(child->parent(), parent) << child->text(QAccessible::Name).toStdString();
        EXPECT_EQ(parent->indexOfChild(child), i) << child->text(QAccessible::Name).toStdString();
        Node node{child,
                  child->object() ? child->object()->objectName() : QString(),
                  child->role(),
                  child->text(QAccessible::Name),
                  child->text(QAccessible::Value),
                  child->text(QAccessible::Description)};
        nodes.push_back(node);
        walk(child, nodes);
    }
}

class AccessibilityTest : public WindowTest {
  protected:
    void TearDown() override {
        // The listeners capture locals of the test body by reference, and those are gone by now.
        // The listener is therefore dropped first, before the base class takes the window down and
        // may raise more events.
        ui::set_accessibility_listener({});
        WindowTest::TearDown();
    }

    std::vector<Node> read_window() {
        // The window is shown and its pending events are handled before the walk, so that states
        // such as invisible describe a window on screen. The parent and index checks in walk run
        // on every call too.
        root->show();
        QApplication::processEvents();
        std::vector<Node> nodes;
        walk(QAccessible::queryAccessibleInterface(root.get()), nodes);
        return nodes;
    }

    // Gives the first match in walk order, or null. The pointer leads into `nodes`, so that vector
    // must outlive it and must not grow meanwhile.
    static const Node* find(const std::vector<Node>& nodes, const char* object_name) {
        const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const Node& node) {
            return node.object_name == QLatin1String(object_name);
        });
        return found == nodes.end() ? nullptr : &*found;
    }

    // The interfaces tied to this one by `relation`: asked with Label at a field it gives the
    // captions, asked with Labelled at a caption it gives the fields.
    static std::vector<QAccessibleInterface*> related(const QAccessibleInterface* accessible,
                                                      QAccessible::Relation relation) {
        std::vector<QAccessibleInterface*> others;
        for (const auto& [other, kind] : accessible->relations(relation)) {
            if (kind & relation) {
                others.push_back(other);
            }
        }
        return others;
    }
};

TEST_F(AccessibilityTest, EveryFieldIsNamedByItsCaptionAndLabelledByIt) {
    ui::QuorvelApp& window = start();
    // The editable drop-downs hold typed text; the read-only ones show their chosen entries.
    window.filename_prefix_var().set("Shop");
    window.watermark_text_var().set("My Shop");
    // A null value means that the value is not compared, as for the output folder.
    struct Field {
        const char* name;
        QAccessible::Role role;
        const char* caption;
        const char* value;
    };
    // Apart from the two texts set above, the values are those the window starts with, so a
    // changed default has to be changed here as well.
    const std::vector<Field> fields = {
        {"preset_box", QAccessible::ComboBox, "Goal", "Marketplace Standard"},
        {"format_box", QAccessible::ComboBox, "Format", "JPG"},
        {"width_entry", QAccessible::SpinBox, "Max width px (300-6000)", "1600"},
        {"size_mode_box", QAccessible::ComboBox, "Size rule", "Max width"},
        {"quality_entry", QAccessible::SpinBox, "Quality (40-95)", "90"},
        {"target_box", QAccessible::ComboBox, "Target size", "Off"},
        {"custom_target_entry", QAccessible::SpinBox, "Custom KB (50-10000)", "750"},
        {"output_entry", QAccessible::EditableText, "Output folder", nullptr},
        {"prefix_entry", QAccessible::ComboBox, "File name prefix", "Shop"},
        {"watermark_entry", QAccessible::ComboBox, "Watermark text", "My Shop"},
        {"watermark_position_box", QAccessible::ComboBox, "Position", "Bottom right"},
        {"watermark_size_box", QAccessible::ComboBox, "Size", "Normal"},
    };
    // Read after the two settings are made, since a node keeps the value it had during the walk.
    const std::vector<Node> nodes = read_window();
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        const Node* node = find(nodes, f.name);
        // Ends the test here, because the lines below go through the pointer.
        ASSERT_NE(node, nullptr) << "not reached from the window";
        EXPECT_EQ(node->role, f.role);
        EXPECT_EQ(node->name, QString::fromUtf8(f.caption));
        if (f.value) {
            EXPECT_EQ(node->value, QString::fromUtf8(f.value));
        }
        // Drop-downs are left out because they do have children: a list and, if editable, a text
        // field.
        if (f.role != QAccessible::ComboBox) {
            EXPECT_EQ(node->accessible->childCount(), 0) << "its text field and focus ring are "
                                                            "parts of it";
        }
        const std::vector<QAccessibleInterface*> labels =
            related(node->accessible, QAccessible::Label);
        ASSERT_EQ(labels.size(), 1u) << "labelled by its caption";
        EXPECT_EQ(labels.front()->role(), QAccessible::StaticText);
        EXPECT_EQ(labels.front()->text(QAccessible::Name), QString::fromUtf8(f.caption));
        // The relation must hold from both ends: the field leads to its caption, and the caption
        // leads back to this one field and no other.
        const std::vector<QAccessibleInterface*> labelled =
            related(labels.front(), QAccessible::Labelled);
        EXPECT_EQ(labelled, std::vector<QAccessibleInterface*>{node->accessible})
            << "the caption is the label for its field";
    }

    // Typing changes the value of an editable drop-down, never its name.
    auto* prefix_entry = widget<QComboBox>("prefix_entry");
    prefix_entry->setFocus();
    // With the old text selected, the typed keys replace "Shop" instead of being added to it.
    prefix_entry->lineEdit()->selectAll();
    QTest::keyClicks(prefix_entry->lineEdit(), "Typed");
    // Asked anew from the widget, since the nodes read above still hold "Shop" as the value.
    QAccessibleInterface* prefix = QAccessible::queryAccessibleInterface(prefix_entry);
    EXPECT_EQ(prefix->text(QAccessible::Name), "File name prefix");
    EXPECT_EQ(prefix->text(QAccessible::Value), "Typed");
    ASSERT_EQ(prefix->childCount(), 2) << "its list and its text field";
    EXPECT_EQ(prefix->child(1)->role(), QAccessible::EditableText);
    EXPECT_TRUE(prefix->state().editable);
}

TEST_F(AccessibilityTest, NoControlIsNamedByItsValueOrBySigns) {
    ui::QuorvelApp& window = start();
    const std::filesystem::path photo = home() / "photo.jpg";
    write_jpeg(photo, 40, 30);
    // One photo puts a row in the list, so that list items are among the nodes checked.
    window.add_dropped_paths({photo});
    const std::vector<Node> nodes = read_window();
    // The roles that need a name of their own. Static text is not among them, as its name is
    // simply its text.
    const std::set<QAccessible::Role> controls = {
        QAccessible::PushButton,   QAccessible::ComboBox,    QAccessible::SpinBox,
        QAccessible::EditableText, QAccessible::List,        QAccessible::ListItem,
        QAccessible::Graphic,      QAccessible::ProgressBar, QAccessible::ScrollBar,
        QAccessible::StatusBar};
    std::set<QString> button_names;
    int control_count = 0;
    for (const Node& node : nodes) {
        SCOPED_TRACE(describe(node));
        // The signs are looked for in every node, before hidden ones and those of other roles are
        // skipped.
        for (const QString& sign :
             {QStringLiteral("＋"), QStringLiteral("▣"), QStringLiteral("→")}) {
            EXPECT_FALSE(node.name.contains(sign)) << "a sign is read aloud";
        }
        if (!controls.contains(node.role) || node.accessible->state().invisible) {
            continue;
        }
        ++control_count;
        EXPECT_FALSE(node.name.trimmed().isEmpty());
        if (!node.value.isEmpty()) {
            EXPECT_NE(node.name, node.value) << "named by its value";
        }
        if (node.role == QAccessible::PushButton) {
            // insert reports false for a name already in the set, so a second visible button of
            // the same name fails here.
            EXPECT_TRUE(button_names.insert(node.name).second) << "two buttons of one name";
        }
    }
    // Without a lower bound the test would pass on an empty walk, as the checks above run only for
    // the nodes found.
    EXPECT_GT(control_count, 20);
    for (const char* name : {"Add Images", "Import Whole Folder", "Convert Images", "Clear prefix",
                             "Clear watermark"}) {
        EXPECT_TRUE(button_names.contains(QString::fromUtf8(name))) << name;
    }
    const Node* quick_start = find(nodes, "quick_start_label");
    ASSERT_NE(quick_start, nullptr);
    // The steps are joined by the word "then", and the name holds none of the signs refused above.
    EXPECT_EQ(quick_start->name,
              "Quick Start: Add images or import a whole folder, then choose a goal, then Convert "
              "Images, then Open Output Folder");
}

TEST_F(AccessibilityTest, SpinBoxesReportTheirNumberAndRange) {
    ui::QuorvelApp& window = start();
    struct Case {
        const char* name;
        ui::TextVar* var;
        double value;
        double minimum;
        double maximum;
        double step;
    };
    // The values are the starting ones; range and step are those of each field, so width counts in
    // steps of 100 from 300 to 6000.
    const std::vector<Case> cases = {
        {"width_entry", &window.max_width_var(), 1600, 300, 6000, 100},
        {"quality_entry", &window.quality_var(), 90, 40, 95, 1},
        {"custom_target_entry", &window.custom_target_kb_var(), 750, 50, 10000, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* spin = QAccessible::queryAccessibleInterface(widget<QWidget>(c.name));
        QAccessibleValueInterface* value = spin->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->currentValue().toDouble(), c.value);
        EXPECT_EQ(value->minimumValue().toDouble(), c.minimum);
        EXPECT_EQ(value->maximumValue().toDouble(), c.maximum);
        EXPECT_EQ(value->minimumStepSize().toDouble(), c.step);

        // A value set by assistive technology is kept within the range and reaches the setting
        // as typing would; a text that is no number has no value.
        value->setCurrentValue(c.maximum + 1);
        EXPECT_EQ(c.var->get(), QString::number(c.maximum));
        // This goes the other way, from the setting to the field. The text is shown as it stands,
        // while the number is an invalid variant rather than 0 or the last good value.
        c.var->set("abc");
        EXPECT_FALSE(value->currentValue().isValid());
        EXPECT_EQ(spin->text(QAccessible::Value), "abc");
        ASSERT_NE(spin->textInterface(), nullptr);
        EXPECT_EQ(spin->textInterface()->text(0, 3), "abc");
    }
}

TEST_F(AccessibilityTest, TextIsEditedThroughTheFieldsAsTypingDoes) {
    ui::QuorvelApp& window = start();
    window.output_folder_var().set("/photos/out");
    window.max_width_var().set("1600");
    QAccessibleInterface* folder =
        QAccessible::queryAccessibleInterface(widget<QWidget>("output_entry"));
    ASSERT_NE(folder->editableTextInterface(), nullptr);
    // The end offset is exclusive: "/photos/" takes up 0 to 7, so 8 to 11 covers "out". The result
    // has 8 + 4 = 12 characters.
    folder->editableTextInterface()->replaceText(8, 11, "done");
    EXPECT_EQ(window.output_folder_var().get(), "/photos/done");
    EXPECT_EQ(folder->textInterface()->characterCount(), 12);

    QAccessibleInterface* width =
        QAccessible::queryAccessibleInterface(widget<QWidget>("width_entry"));
    // Removes the last character of "1600". The setting then holds "160", below the minimum of
    // 300: edits in the text are not pulled into the range, as a value set as a number is.
    width->editableTextInterface()->deleteText(3, 4);
    EXPECT_EQ(window.max_width_var().get(), "160");
    width->editableTextInterface()->insertText(0, "2");
    EXPECT_EQ(window.max_width_var().get(), "2160");
}

TEST_F(AccessibilityTest, TheImageListIsMultiSelectableAndItsRowsTellTheirPaths) {
    ui::QuorvelApp& window = start();
    std::filesystem::create_directories(home() / "a");
    std::filesystem::create_directories(home() / "b");
    // Two files share a name in different folders, so that a row's name alone cannot tell them
    // apart and the path in its description has to.
    const std::vector<std::filesystem::path> photos = {
        home() / "a" / "same.jpg", home() / "b" / "same.jpg", home() / "b" / "other.png"};
    for (const std::filesystem::path& photo : photos) {
        write_jpeg(photo, 20, 10);
    }
    window.add_dropped_paths(photos);
    const std::vector<Node> nodes = read_window();
    const Node* list = find(nodes, "file_listbox");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role, QAccessible::List);
    EXPECT_EQ(list->name, "Selected images");
    EXPECT_TRUE(list->accessible->state().multiSelectable);
    EXPECT_TRUE(list->accessible->state().focusable);
    // Must hold before the loop below asks for rows 0 to 2.
    ASSERT_EQ(list->accessible->childCount(), 3);

    // Adding the photos has already selected row 0, so this makes the selection rows 0 and 2 and
    // leaves row 1 as the one not selected.
    file_listbox()->item(2)->setSelected(true);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        QAccessibleInterface* item = list->accessible->child(row);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name),
                  QString::fromStdString(photos[row].filename().string()));
        EXPECT_EQ(item->text(QAccessible::Description),
                  QDir::toNativeSeparators(QString::fromStdString(photos[row].string())));
        EXPECT_TRUE(item->state().selectable);
        EXPECT_EQ(item->state().selected, row != 1) << "rows 0 and 2 are selected";
    }
    // As a table of one column it tells its selected rows without asking each row, and
    // selects as a click does.
    QAccessibleTableInterface* table = list->accessible->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->columnCount(), 1);
    EXPECT_EQ(table->selectedRows(), (QList<int>{0, 2}));
    EXPECT_EQ(table->selectedRowCount(), 2);
    EXPECT_EQ(table->cellAt(2, 0), list->accessible->child(2));
    EXPECT_EQ(table->cellAt(2, 0)->tableCellInterface()->rowIndex(), 2);
    // Row 2 is now the only one selected, so the preview name has to move on to its file.
    EXPECT_TRUE(table->unselectRow(0));
    EXPECT_EQ(window.preview_name_var().get(), "other.png") << "the window follows the selection";
    // Selecting a row adds to the selection instead of replacing it: row 2 stays, which gives rows
    // 1 and 2.
    EXPECT_TRUE(table->selectRow(1));
    EXPECT_EQ(table->selectedRows(), (QList<int>{1, 2}));
    EXPECT_TRUE(table->isRowSelected(1));
    EXPECT_FALSE(table->isRowSelected(0));
    // Brings the selection back to rows 0 and 2 through the widget itself, so that the removal
    // below leaves just the middle photo.
    file_listbox()->item(1)->setSelected(false);
    file_listbox()->item(2)->setSelected(false);
    file_listbox()->item(0)->setSelected(true);
    file_listbox()->item(2)->setSelected(true);

    // The rows of a rebuilt list are the new ones.
    file_listbox()->setFocus();
    window.remove_selected();
    // `list` was read before the removal, but its interface is live and gives the new count. The
    // row left is the second photo, which only its path shows, since the first had the same name.
    ASSERT_EQ(list->accessible->childCount(), 1);
    EXPECT_EQ(list->accessible->child(0)->text(QAccessible::Name), "same.jpg");
    EXPECT_EQ(list->accessible->child(0)->text(QAccessible::Description),
              QDir::toNativeSeparators(QString::fromStdString(photos[1].string())));
    EXPECT_EQ(list->accessible->focusChild(), list->accessible->child(0));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Its number of rows, not only those on screen, as the set size that Orca 48 reads.
    QAccessibleAttributesInterface* attributes = list->accessible->attributesInterface();
    ASSERT_NE(attributes, nullptr);
    using Values = QHash<QString, QString>;
    const Values values =
        attributes->attributeValue(QAccessible::Attribute::Custom).value<Values>();
    // One row is left after the removal, so the size follows the rebuilt list.
    EXPECT_EQ(values.value(QStringLiteral("setsize")), "1");
#endif
}

TEST_F(AccessibilityTest, TheWindowIsAFrameAndItsPanelsAreNoWindowsOfTheirOwn) {
    start();
    root->show();
    root->activateWindow();
    // The active state comes from the window system and may arrive late, so the test waits for it
    // instead of checking at once.
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(root.get());
    // Orca takes the nearest frame above the focus for the window it reads.
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Quorvel 0.7.27");
    EXPECT_TRUE(window->state().active);
    std::vector<Node> nodes;
    // The window itself is not among the nodes, so none of them may have the window's role.
    walk(window, nodes);
    for (const Node& node : nodes) {
        EXPECT_NE(node.role, QAccessible::Border) << describe(node) << " is a frame";
        EXPECT_NE(node.role, QAccessible::Window) << describe(node) << " is a window";
    }
    // The panels must still be reached, as groups: dropping them from the tree would also satisfy
    // the loop above.
    for (const char* card :
         {"toolbar_card", "files_card", "preview_card", "settings_card", "action_card"}) {
        const Node* panel = find(nodes, card);
        ASSERT_NE(panel, nullptr) << card;
        EXPECT_EQ(panel->role, QAccessible::Grouping) << card;
    }
}

TEST_F(AccessibilityTest, DropDownsShowTheirEntryAndSayTheOneChosenWithTheKeys) {
    ui::QuorvelApp& window = start();
    const std::vector<Node> nodes = read_window();
    // Orca reads a closed drop-down's entry from its text.
    const Node* goal = find(nodes, "preset_box");
    ASSERT_NE(goal, nullptr);
    // Kept to the end of the test, where the same interface must give the newly chosen entry.
    QAccessibleTextInterface* text = goal->accessible->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, text->characterCount()), "Marketplace Standard");
    EXPECT_EQ(find(nodes, "watermark_entry")->accessible->textInterface(), nullptr)
        << "an editable drop-down's text is its text field's";

    std::vector<QString> spoken;
    // Set after the window is read, so that showing the window is not recorded. The text said
    // comes from an object of its own, not from the drop-down.
    ui::set_accessibility_listener([&spoken](QAccessibleEvent& event) {
        if (event.type() == QAccessible::ObjectShow &&
            event.object()->objectName() == QLatin1String("spoken_text")) {
            spoken.push_back(event.accessibleInterface()->text(QAccessible::Name));
            auto* said = qobject_cast<QWidget*>(event.object());
            EXPECT_FALSE(said->isVisible()) << "never on screen";
            QAccessibleInterface* up = event.accessibleInterface()->parent();
            EXPECT_EQ(up ? up->role() : QAccessible::NoRole, QAccessible::StatusBar)
                << "read as a status, not as a notification";
        }
    });
    auto* box = widget<QComboBox>("preset_box");
    box->setFocus();
    // One step down from "Marketplace Standard" is "Square Listing"; the End key below goes to the
    // last format, "WEBP".
    QTest::keyClick(box, Qt::Key_Down);
    auto* format = widget<QComboBox>("format_box");
    format->setFocus();
    QTest::keyClick(format, Qt::Key_End);
    // What the program sets is not spoken.
    window.output_format_var().set("JPG");
    EXPECT_EQ(spoken, (std::vector<QString>{"Square Listing", "WEBP"}));
    EXPECT_EQ(text->text(0, text->characterCount()), "Square Listing");
}

TEST_F(AccessibilityTest, ABatchIsHeardAtItsStartAndItsEndAndNotForEachPhoto) {
    ui::QuorvelApp& window = start();
    root->show();
    constexpr int count = 12;
    for (int i = 0; i < count; ++i) {
        const std::filesystem::path photo = home() / ("photo" + std::to_string(i) + ".jpg");
        write_jpeg(photo, 64, 48);
        // The paths select_images will take, so they have to be in place before it is called.
        seams->files_to_open.append(QString::fromStdString(photo.string()));
    }
    window.select_images();
    window.output_folder_var().set(QString::fromStdString((home() / "out").string()));
    std::vector<QString> announced;
    // Set after the photos and the folder are chosen, so that the status lines from choosing them
    // are not counted.
    ui::set_accessibility_listener([&announced](QAccessibleEvent& event) {
        if (event.type() == QAccessible::ObjectShow &&
            event.object()->objectName() == QLatin1String("status_label")) {
            announced.push_back(event.accessibleInterface()->text(QAccessible::Name));
        }
    });
    // Must exist before the conversion starts, as it is what shows that the status texts went on
    // changing while few of them were announced.
    const StatusRecorder statuses(window);
    window.convert_images();
    ASSERT_TRUE(wait_for_batch(window));
    // At least one such text for each of the 12 photos, against just two announcements below.
    EXPECT_TRUE(statuses.texts.filter(QStringLiteral("Processing image")).size() >= count)
        << "the status line still follows every photo";
    ASSERT_EQ(announced.size(), 2U) << announced.back().toStdString();
    EXPECT_EQ(announced[0], "Starting conversion for 12 images...");
    // Only the beginning is compared; what follows the count is left open.
    EXPECT_TRUE(announced[1].startsWith("Done. 12 images saved successfully."))
        << announced[1].toStdString();
    // Afterwards, every status line is heard again.
    window.clear_selection();
    EXPECT_EQ(announced.back(), "Selection cleared. Select one or more images.");
}

TEST_F(AccessibilityTest, TheStatusLineIsAnnouncedEachTimeItChanges) {
    ui::QuorvelApp& window = start();
    std::vector<QString> announced;
    const std::vector<Node> nodes = read_window();
    const Node* bar = find(nodes, "status_area");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role, QAccessible::StatusBar);
    EXPECT_EQ(bar->name, "Status");
    const Node* status = find(nodes, "status_label");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role, QAccessible::Notification);
    EXPECT_EQ(status->name, "Add images or import a whole folder to begin.");
    QAccessibleInterface* ancestor = status->accessible->parent();
    // Climbs until it meets the status bar or runs out of parents. In the second case `ancestor`
    // is null and the comparison below fails.
    while (ancestor && ancestor != bar->accessible) {
        ancestor = ancestor->parent();
    }
    EXPECT_EQ(ancestor, bar->accessible) << "a notification within the status bar";

    // Each new name is told before the notification is shown with it: a screen reader that
    // keeps the names it was told would read the old one.
    QString told;
    ui::set_accessibility_listener([&announced, &told](QAccessibleEvent& event) {
        // An event can concern an interface with no object behind it, so the object is checked
        // before its name is read.
        if (!event.object() || event.object()->objectName() != QLatin1String("status_label")) {
            return;
        }
        const QString name = event.accessibleInterface()->text(QAccessible::Name);
        if (event.type() == QAccessible::NameChanged) {
            told = name;
        } else if (event.type() == QAccessible::ObjectShow) {
            announced.push_back(name);
            EXPECT_EQ(told, name) << "the new name was not told first";
        }
    });
    window.clear_selection();
    // Nothing is selected after the line above, so this changes no list and just puts up a hint,
    // which is announced as well.
    window.remove_selected();
    EXPECT_EQ(announced, (std::vector<QString>{"Selection cleared. Select one or more images.",
                                               "Select one or more images to remove."}));
}

TEST_F(AccessibilityTest, ThePreviewSaysWhatItShowsAndWhenItIsBusy) {
    ui::QuorvelApp& window = start();
    std::vector<Node> nodes = read_window();
    const Node* canvas = find(nodes, "preview_canvas");
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->role, QAccessible::Graphic);
    EXPECT_EQ(canvas->name, "Preview");
    EXPECT_EQ(canvas->description, "Add images first\nthen select one for preview");
    ASSERT_NE(canvas->accessible->imageInterface(), nullptr);
    EXPECT_EQ(canvas->accessible->imageInterface()->imageSize(), QSize(330, 215));

    // Counts changes of the busy state in both directions, so one round of work counts as two.
    int busy_changes = 0;
    ui::set_accessibility_listener([&busy_changes](QAccessibleEvent& event) {
        if (event.type() == QAccessible::StateChanged &&
            static_cast<QAccessibleStateChangeEvent&>(event).changedStates().busy) {
            ++busy_changes;
        }
    });
    const std::filesystem::path photo = home() / "shop.jpg";
    write_jpeg(photo, 400, 300);
    // Set before the photo is added, so that the first picture already has the watermark named in
    // the description.
    window.watermark_text_var().set("Shop");
    window.add_dropped_paths({photo});
    // Checked before any events are processed here: the state must be set by the call itself, not
    // when the work gets going.
    EXPECT_TRUE(canvas->accessible->state().busy) << "at work on the picture at once";
    settle_preview();
    EXPECT_FALSE(canvas->accessible->state().busy);
    // One change to busy and one back. More would mean that the state flickered, or that the
    // picture was made twice.
    EXPECT_EQ(busy_changes, 2);
    EXPECT_EQ(canvas->accessible->text(QAccessible::Description),
              "Preview of shop.jpg with the goal Marketplace Standard. Watermark: Shop, Bottom "
              "right, Normal");

    // An error is read as the text drawn.
    std::filesystem::remove(photo);
    window.max_width_var().set("1500");
    window.on_numeric_setting_changed();
    settle_preview();
    const QString error = canvas->accessible->text(QAccessible::Description);
    EXPECT_TRUE(error.startsWith("Preview unavailable\n")) << error.toStdString();
    // The whole error text is compared with what the canvas draws, so the two cannot drift apart.
    EXPECT_EQ(error, preview_canvas()->text());
}

}  // namespace
}  // namespace quorvel::testing
