/*
 * Builds the dialog once in its constructor, then keeps it up to date through a single method,
 * check(), which runs on each change of the typed text. That method asks the engine whether the
 * text has a problem and from the answer sets the problem line, the example line and the Use
 * button together. The caller supplies the function that makes the example, and reads the trimmed
 * result with pattern().
 */
#include "ui/window/name_pattern_dialog.h"

#include <optional>
#include <string>
#include <utility>

#include <QDialogButtonBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/naming.h"
#include "ui/accessibility/accessibility.h"
#include "ui/text/qt_text.h"
#include "ui/widgets/styles.h"

namespace quorvel::ui {

NamePatternDialog::NamePatternDialog(QWidget* parent, const QString& pattern, Example example)
    : QDialog(parent), example_(std::move(example)) {
    setObjectName(QStringLiteral("name_pattern_dialog"));
    setWindowTitle(QStringLiteral("Name pattern"));
    // A card of the window's, filling the dialog.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Keeps the dialog at its layout's size hint, so it grows and shrinks by itself as the problem
    // line comes and goes, and cannot be resized by hand.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* card = new QFrame;
    card->setProperty(VARIANT, QStringLiteral("card"));
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(8);

    auto* help = new QLabel(QStringLiteral(
        "Names the outputs exactly as a marketplace needs them, without \"_prepared\". "
        "{name} is the photo's name, {n} its number in the batch, {goal} the goal, {folder} the "
        "name of its folder, {variant} MAIN for the first photo of each folder, then PT01, "
        "PT02, ... \"{folder}.{variant}\" gives B00EXAMPLE.MAIN.jpg. Where a name is taken, the "
        "files go into a new dated folder. Leave it empty for the usual names."));
    help->setWordWrap(true);
    help->setProperty(VARIANT, QStringLiteral("muted"));
    help->setFixedWidth(460);
    column->addWidget(help);

    auto* caption = new QLabel(QStringLiteral("Name pattern"));
    caption->setProperty(VARIANT, QStringLiteral("muted"));
    column->addWidget(caption);
    // The starting text is set before textChanged is connected, so it triggers no check by itself;
    // the constructor's last line makes that first one.
    entry_ = new QLineEdit(pattern);
    entry_->setObjectName(QStringLiteral("name_pattern_entry"));
    entry_->setProperty(VARIANT, QStringLiteral("modern"));
    column->addWidget(entry_);
    link_caption(caption, entry_);

    example_label_ = new QLabel;
    example_label_->setObjectName(QStringLiteral("name_pattern_example"));
    example_label_->setProperty(VARIANT, QStringLiteral("muted"));
    column->addWidget(example_label_);
    // Said as soon as it changes, like the window's status line.
    problem_ = new QLabel;
    problem_->setObjectName(QStringLiteral("name_pattern_problem"));
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #9b2226;"));
    set_accessible_role(problem_, QAccessible::Notification);
    problem_->hide();
    column->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    use_ = buttons->button(QDialogButtonBox::Ok);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    use_->setText(QStringLiteral("Use"));
    cancel->setText(QStringLiteral("Cancel"));
    // In the window's own button styles, text only.
    use_->setProperty(VARIANT, QStringLiteral("primary"));
    cancel->setProperty(VARIANT, QStringLiteral("quiet"));
    for (QPushButton* button : {use_, cancel}) {
        // A null icon removes the one that the platform's style may give standard buttons.
        button->setIcon(QIcon());
    }
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(entry_, &QLineEdit::textChanged, this, [this] { check(); });
    // Must come last: check() uses the entry, both labels and the Use button, which are null until
    // they are made above.
    check();
}

// Spaces around the pattern are dropped, so "  {name} " gives "{name}" and a text of spaces alone
// counts as empty.
QString NamePatternDialog::pattern() const {
    return entry_->text().trimmed();
}

void NamePatternDialog::check() {
    const std::optional<std::string> problem =
        engine::name_pattern_problem(entry_->text().toStdString());
    const QString said = problem ? to_qstring(*problem) : QString();
    // Typing on with the same problem leaves the text equal, so it is announced once and not at
    // each key. When the problem goes, the line is hidden without an announcement.
    if (problem_->text() != said) {
        problem_->setText(said);
        problem_->setVisible(!said.isEmpty());
        if (!said.isEmpty()) {
            announce(problem_, said);
        }
    }
    use_->setEnabled(!problem);
    if (problem) {
        example_label_->setText(QString());
    } else if (pattern().isEmpty()) {
        example_label_->setText(QStringLiteral("Empty: the outputs keep the usual names."));
    } else {
        // Reached only with a pattern that is not empty and has no problem, so the example
        // function needs to handle no other. It must be set: calling an empty std::function
        // throws.
        example_label_->setText(QStringLiteral("Next output: ") + example_(pattern()));
    }
    example_label_->setVisible(!problem);
}

}  // namespace quorvel::ui
