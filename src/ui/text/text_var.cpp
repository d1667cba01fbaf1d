/*
 * Keeps one text, takes and gives it as QString or UTF-8, and signals only real changes, so a
 * control that writes the same text back starts no loop.
 */
#include "ui/text/text_var.h"

#include <utility>

namespace quorvel::ui {

TextVar::TextVar(QString value, QObject* parent) : QObject(parent), value_(std::move(value)) {}

std::string TextVar::get_utf8() const {
    return value_.toStdString();
}

void TextVar::set(const QString& value) {
    if (value == value_) {
        return;
    }
    value_ = value;
    Q_EMIT changed(value_);
}

void TextVar::set_utf8(std::string_view value) {
    set(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

}  // namespace quorvel::ui
