#pragma once

// The one way an output reaches the disk: complete, under a free name, never over a file.

#include <filesystem>
#include <functional>
#include <vector>

namespace quorvel::engine {

// The complete content of an output file.
using Encoding = std::vector<unsigned char>;

// Called when the chosen output name was taken by the time the file is created; returns the
// next free name. Without one, a taken name fails the write.
using OutputReselector = std::function<std::filesystem::path()>;

// Writes the whole encoding into a new file that gets its name only once it is complete, and
// never the name of an existing file; a write that fails part-way leaves nothing. A program
// ended in the middle leaves no output behind, at most a hidden temporary file. Returns the
// path written.
std::filesystem::path write_new_file(const std::filesystem::path& output_path,
                                     const Encoding& encoding,
                                     const OutputReselector& reselect = {});

// How write_new_file works where the system cannot create a file without a name (every
// system but Linux, and Linux file systems without O_TMPFILE): the content goes into a hidden
// file of its own in the output folder, which is then given the output's name without
// replacing anything, and removed whenever that fails. The writer keeps a lock on the hidden
// file until then.
std::filesystem::path write_via_temporary_name(const std::filesystem::path& output_path,
                                               const Encoding& encoding,
                                               const OutputReselector& reselect = {});

// Removes the hidden files that writers ended before finishing (a program killed in the
// middle of a write) from `folder`: those that no writer holds locked. A temporary being
// written at the same time, by this program or another, stays; on Windows, where open files
// carry no such locks, those that no program has open. Errors are ignored.
void remove_abandoned_temporaries(const std::filesystem::path& folder);

}  // namespace quorvel::engine
