#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/platform/logger.h"

// Ends the way the program does: detached workers (an avatar fetch, a game's monitor) may still
// run, so the process ends without running static destructors under them.
int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    zv::Logger::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
