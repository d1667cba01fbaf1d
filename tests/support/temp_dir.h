#pragma once

#include <filesystem>
#include <string>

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

// The shared folder of real-world test images, or an empty path when it is not there.
std::filesystem::path corpus_dir();

}  // namespace quorvel::testing
