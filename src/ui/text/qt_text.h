#pragma once

// The window's edge: Qt texts and paths on one side, UTF-8 and std::filesystem on the other.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <QDir>
#include <QString>
#include <QStringList>

#include "base/text.h"

namespace quorvel::ui {

inline QString to_qstring(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline QStringList to_qstring_list(const std::vector<std::string>& utf8) {
    QStringList list;
    for (const std::string& value : utf8) {
        list.append(to_qstring(value));
    }
    return list;
}

inline QString path_to_qstring(const std::filesystem::path& path) {
    return to_qstring(base::path_to_utf8(path));
}

// Paths from Qt's dialogs use "/" everywhere; the list keeps them as the system writes them.
inline std::filesystem::path path_from_qstring(const QString& path) {
    return base::path_from_utf8(QDir::toNativeSeparators(path).toStdString());
}

}  // namespace quorvel::ui
