#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// A file's whole content, and a file made of exactly these bytes (replacing it).
std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, std::string_view bytes);

// The names of what a folder holds, sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// The shared folder of real-world test images, or an empty path when it is not there.
std::filesystem::path corpus_dir();

// The shared folder of damaged and oversized inputs, one for each fault found in the field,
// or an empty path when it is not there.
std::filesystem::path repro_dir();

// The shared folder of damaged and nearly damaged JPEGs whose README gives each one's right
// outcome, or an empty path when it is not there.
std::filesystem::path damaged_dir();

}  // namespace quorvel::testing
