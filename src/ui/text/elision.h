#pragma once

// Shortening a text to the room it has, each kind of text keeping what tells it apart.

#include <QFontMetrics>
#include <QString>

namespace quorvel::ui {

// A folder path keeps its last folder whole, behind as much of its start as fits, in whole
// folders where they fit: "/home/anna/…/Quorvel Output". Where not even the last folder fits,
// the middle of the text gives way.
QString elide_path(const QString& path, const QFontMetrics& metrics, int width);

// An output file name shortens its stem at the end and keeps what follows it: the running
// number of a prefixed name, "_prepared", any "_{n}" and the extension:
// "Summer-Coll…_005_prepared_2.jpg". Other texts give way in the middle.
QString elide_output_name(const QString& name, const QFontMetrics& metrics, int width);

}  // namespace quorvel::ui
