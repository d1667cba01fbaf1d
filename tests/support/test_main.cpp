/*
 * Starts the engine before GoogleTest reads its flags and runs the tests.
 */
#include <gtest/gtest.h>

#include "engine/image.h"

int main(int argc, char** argv) {
    quorvel::engine::initialise_engine(argv[0]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
