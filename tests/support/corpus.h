#pragma once

#include <string>
#include <vector>

namespace quorvel::testing {

// One row of the shared corpus's MANIFEST.tsv.
struct CorpusFile {
    std::string file;         // relative to corpus_dir()
    std::string upright_wxh;  // "640x480" after the EXIF orientation
    std::string expected;     // "convert", "fail cleanly" or "either"
};

// Every row that has an expected outcome, in the manifest's order; empty without the corpus.
std::vector<CorpusFile> corpus_manifest();

// The rows of heif/MANIFEST.tsv in the same terms ("fail" there is "fail cleanly" here), with
// the file relative to corpus_dir() too; empty without the corpus.
std::vector<CorpusFile> heif_corpus_manifest();

}  // namespace quorvel::testing
