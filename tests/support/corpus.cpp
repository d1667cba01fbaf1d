#include "support/corpus.h"

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace quorvel::testing {

std::vector<CorpusFile> corpus_manifest() {
    std::vector<CorpusFile> files;
    const std::filesystem::path dir = corpus_dir();
    if (dir.empty()) {
        return files;
    }
    std::ifstream in(dir / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> columns;
        std::stringstream row(line);
        std::string column;
        while (std::getline(row, column, '\t')) {
            columns.push_back(column);
        }
        if (columns.size() >= 16 && columns[15] != "n/a") {
            files.push_back({columns[0], columns[10], columns[15]});
        }
    }
    return files;
}

}  // namespace quorvel::testing
