/*
 * Gives tests a folder of their own, plain reading and writing of whole files, and the places of
 * shared test data. A TempDir owns its folder from construction to destruction, so paths taken
 * from it are good for as long as the object lives. The shared folders are recognised by a marker
 * file inside them, and an empty path lets a test notice that one is absent.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include "base/system_file.h"
#include "base/text.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device device;
    std::mt19937_64 random(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() / ("quorvel-test-" + std::to_string(random()));
        std::error_code error;
        // Returns false when the name is already taken, so a folder that exists is not adopted and
        // another name is tried.
        if (fs::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
    // The error_code overloads report failures here instead of throwing, which would end the
    // program in a destructor.
    std::error_code error;
    // Tests may take write permission away; give it back so everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // The iterator enters a folder when it is incremented, so permission given here comes in
        // time for that step.
        if (it->is_directory(error)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    // The walk yields what is inside the folder but not the folder itself.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

std::string read_bytes(const fs::path& file) {
    // Through the program's own opening, which on Windows lets the file be replaced while it
    // is read, as everywhere else.
    const base::FileDescriptor in = base::open_file(file, O_RDONLY);
    // Stays empty when the file cannot be opened, so a missing file and an empty one read the
    // same.
    std::string bytes;
    if (in.is_open()) {
        (void)base::read_to_end(in, bytes);
    }
    return bytes;
}

void write_bytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) {
        throw std::runtime_error("could not write " + file.string());
    }
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The order of a directory listing is unspecified; sorting lets tests compare it with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

fs::path corpus_dir() {
    std::error_code error;
    const fs::path dir = QUORVEL_CORPUS_DIR;
    // The manifest must be there, not just the folder; an error while looking counts as absent.
    if (fs::is_regular_file(dir / "MANIFEST.tsv", error)) {
        return fs::canonical(dir, error);
    }
    return {};
}

namespace {

fs::path folder_with_readme(const fs::path& dir) {
    std::error_code error;
    if (fs::is_regular_file(dir / "README.md", error)) {
        return fs::canonical(dir, error);
    }
    return {};
}

}  // namespace

fs::path repro_dir() {
    return folder_with_readme(QUORVEL_REPRO_DIR);
}

fs::path damaged_dir() {
    return folder_with_readme(QUORVEL_DAMAGED_DIR);
}

}  // namespace quorvel::testing
