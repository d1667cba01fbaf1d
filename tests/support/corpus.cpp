/*
 * Reads the corpus manifests into CorpusFile rows. Both readers ask corpus_dir() first, split the
 * lines with manifest_rows and pick columns by fixed position, so a reordered manifest would break
 * them without an error.
 */
#include "support/corpus.h"

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace quorvel::testing {

namespace {

// The rows of a tab-separated manifest after its header, split into columns.
std::vector<std::vector<std::string>> manifest_rows(const std::filesystem::path& manifest) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(manifest);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> columns;
        std::stringstream row(line);
        std::string column;
        // Empty cells between tabs are kept, but a tab at the end of a line adds no column:
        // "a\tb\t" gives two. A row whose last cell is empty can thus fail the size checks below.
        while (std::getline(row, column, '\t')) {
            columns.push_back(column);
        }
        rows.push_back(std::move(columns));
    }
    return rows;
}

}  // namespace

std::vector<CorpusFile> corpus_manifest() {
    std::vector<CorpusFile> files;
    const std::filesystem::path dir = corpus_dir();
    if (dir.empty()) {
        return files;
    }
    for (const std::vector<std::string>& columns : manifest_rows(dir / "MANIFEST.tsv")) {
        // Index 15 is the sixteenth column, so the size is tested before it is read.
        if (columns.size() >= 16 && columns[15] != "n/a") {
            files.push_back({columns[0], columns[10], columns[15]});
        }
    }
    return files;
}

std::vector<CorpusFile> heif_corpus_manifest() {
    std::vector<CorpusFile> files;
    const std::filesystem::path dir = corpus_dir();
    if (dir.empty()) {
        return files;
    }
    // A manifest that cannot be opened gives no rows rather than an error.
    for (const std::vector<std::string>& columns : manifest_rows(dir / "heif" / "MANIFEST.tsv")) {
        if (columns.size() >= 13) {
            files.push_back({"heif/" + columns[0], columns[7],
                             columns[12] == "fail" ? "fail cleanly" : columns[12]});
        }
    }
    return files;
}

}  // namespace quorvel::testing
