#include "ui/accessibility/accessibility.h"

#include <utility>

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QLatin1String>
#include <QLineEdit>

#include "ui/accessibility/accessible_fields.h"
#include "ui/accessibility/accessible_file_list.h"
#include "ui/preview/preview_canvas.h"
#include "ui/widgets/char_combo_box.h"
#include "ui/widgets/file_list_box.h"
#include "ui/widgets/path_entry.h"
#include "ui/widgets/text_spin_box.h"

namespace quorvel::ui {

namespace {

constexpr const char* ROLE_PROPERTY = "quorvel_accessible_role";
constexpr const char* SPOKEN_NAME = "spoken_text";

AccessibilityListener& listener() {
    static AccessibilityListener instance;
    return instance;
}

// How many SilentChanges are alive, and whether what is being posted is spoken on purpose.
int silence_depth = 0;
bool posting_speech = false;

// Qt calls this instead of the platform's bridge while changes are silent (and a screen reader
// listens); what passes goes to the bridge as usual.
void drop_silent_changes(QAccessibleEvent* event) {
    if (!posting_speech) {
        return;
    }
    const QAccessible::UpdateHandler self = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(self);
}

void post_spoken(QAccessibleEvent& event) {
    if (listener()) {
        listener()(event);
    }
    if (QAccessible::isActive()) {
        posting_speech = true;
        QAccessible::updateAccessibility(&event);
        posting_speech = false;
    }
}

// A widget in the role it was given. A label is named by its text, which is what changes.
class RoledWidget : public QAccessibleWidget {
  public:
    RoledWidget(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget())) {
                return label->text();
            }
        }
        return QAccessibleWidget::text(t);
    }
};

// The preview: a picture named "Preview" whose description says what it shows (the photo,
// the hint, or the error), busy while its next picture is being made.
class PreviewPicture : public QAccessibleWidget, public QAccessibleImageInterface {
  public:
    explicit PreviewPicture(PreviewCanvas* canvas)
        : QAccessibleWidget(canvas, QAccessible::Graphic) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = canvas()->is_busy();
        return state;
    }
    QString imageDescription() const override { return text(QAccessible::Description); }
    QSize imageSize() const override { return canvas()->area_size(); }
    QPoint imagePosition() const override { return rect().topLeft(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ImageInterface) {
            return static_cast<QAccessibleImageInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

  private:
    PreviewCanvas* canvas() const { return static_cast<PreviewCanvas*>(widget()); }
};

QAccessibleInterface* window_interface(const QString& class_name, QObject* object) {
    // Qt asks once for each class up the object's hierarchy; the answer is given on the first.
    if (!object || !object->isWidgetType() ||
        class_name != QLatin1String(object->metaObject()->className())) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    if (const QVariant role = widget->property(ROLE_PROPERTY); role.isValid()) {
        return new RoledWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    }
    if (auto* canvas = qobject_cast<PreviewCanvas*>(widget)) {
        return new PreviewPicture(canvas);
    }
    if (auto* spin = qobject_cast<TextSpinBox*>(widget)) {
        return accessible_spin_box(spin);
    }
    // The window's own kinds of drop-down, entry and list, known by their classes from the
    // moment they are made; Qt's kinds elsewhere (in dialogs, inside a drop-down) keep Qt's
    // interfaces.
    if (auto* box = dynamic_cast<CharComboBox*>(widget)) {
        return accessible_combo_box(box);
    }
    if (auto* list = dynamic_cast<FileListBox*>(widget)) {
        return accessible_file_list(list);
    }
    if (auto* edit = dynamic_cast<PathEntry*>(widget)) {
        return accessible_line_edit(edit);
    }
    return nullptr;
}

}  // namespace

void install_window_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(window_interface);
        return true;
    }();
    (void)installed;
}

void link_caption(QLabel* caption, QWidget* field) {
    caption->setBuddy(field);
    field->setAccessibleName(caption->text());
    // The text field of an editable drop-down is what a screen reader may step into.
    if (auto* box = qobject_cast<QComboBox*>(field); box && box->lineEdit()) {
        box->lineEdit()->setAccessibleName(caption->text());
    }
}

void set_accessible_role(QWidget* widget, QAccessible::Role role) {
    widget->setProperty(ROLE_PROPERTY, static_cast<int>(role));
    // An interface made meanwhile (every change of a widget's name or title makes one) is made
    // again in the new role.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

void post_accessibility_event(QAccessibleEvent& event) {
    if (silence_depth > 0) {
        return;
    }
    if (listener()) {
        listener()(event);
    }
    if (QAccessible::isActive()) {
        QAccessible::updateAccessibility(&event);
    }
}

SilentChanges::SilentChanges() {
    // The handler is in place only meanwhile, so that Qt's own handling of every other event
    // stays as it is.
    if (silence_depth++ == 0) {
        QAccessible::installUpdateHandler(drop_silent_changes);
    }
}

SilentChanges::~SilentChanges() {
    if (--silence_depth == 0) {
        QAccessible::installUpdateHandler(nullptr);
    }
}

void set_accessibility_listener(AccessibilityListener listener_to_set) {
    listener() = std::move(listener_to_set);
}

void announce(QWidget* notification, const QString& text) {
    {
        // The name is read when the notification is shown, not when it changes.
        const SilentChanges quiet;
        notification->setAccessibleName(text);
    }
    // The new name is told first all the same: Orca 48 (Debian 13) keeps the names it was
    // told and would read the old one. No Orca reads out a new name of what has no focus.
    QAccessibleEvent named(notification, QAccessible::NameChanged);
    post_spoken(named);
    QAccessibleEvent shown(notification, QAccessible::ObjectShow);
    post_spoken(shown);
}

void speak(QWidget* status_bar, const QString& text) {
    // Two notifications, told in turn: a screen reader that falls behind drops an event for a
    // newer one of the same object, and so would let the end of a quick batch swallow its start.
    QList<QLabel*> spoken =
        status_bar->findChildren<QLabel*>(QLatin1String(SPOKEN_NAME), Qt::FindDirectChildrenOnly);
    while (spoken.size() < 2) {
        auto* notification = new QLabel(status_bar);
        notification->setObjectName(QLatin1String(SPOKEN_NAME));
        set_accessible_role(notification, QAccessible::Notification);
        notification->hide();
        spoken.append(notification);
    }
    const char* const turn = "quorvel_spoken_turn";
    const int next = status_bar->property(turn).toInt() % 2;
    status_bar->setProperty(turn, next + 1);
    announce(spoken[next], text);
}

void speak_chosen_entries(QComboBox* box, QWidget* status_bar) {
    QObject::connect(box, &QComboBox::currentIndexChanged, status_bar, [box, status_bar] {
        if (box->hasFocus() && !box->view()->isVisible()) {
            speak(status_bar, box->currentText());
        }
    });
}

}  // namespace quorvel::ui
