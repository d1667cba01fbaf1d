#pragma once

// The window's edge: Qt texts and paths on one side, UTF-8 and std::filesystem on the other.

#include <filesystem>
#include <string>
#include <string_view>

#include <QDir>
#include <QString>

#include "base/text.h"

namespace quorvel::ui {

inline QString to_qstring(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline QString path_to_qstring(const std::filesystem::path& path) {
    return to_qstring(base::path_to_utf8(path));
}

// Paths from Qt's dialogs use "/" everywhere; the list keeps them as the system writes them.
inline std::filesystem::path path_from_qstring(const QString& path) {
    return base::path_from_utf8(QDir::toNativeSeparators(path).toStdString());
}

}  // namespace quorvel::ui
