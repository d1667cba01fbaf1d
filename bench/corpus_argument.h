#pragma once

// The folder of photos a benchmark reads: its first argument, else QUORVEL_BENCH_CORPUS.

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace quorvel::bench {

// Call after benchmark::Initialize, which takes its own flags out of argv. Empty when
// neither names a folder.
inline std::optional<std::filesystem::path> corpus_argument(int argc, char** argv) {
    std::filesystem::path corpus;
    if (argc > 1) {
        corpus = argv[1];
    } else if (const char* from_environment = std::getenv("QUORVEL_BENCH_CORPUS")) {
        corpus = from_environment;
    }
    if (corpus.empty() || !std::filesystem::is_directory(corpus)) {
        return std::nullopt;
    }
    return corpus;
}

}  // namespace quorvel::bench
