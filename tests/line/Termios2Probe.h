// Reads a terminal's real speed for the tests, independently of the code under test.
#pragma once

#include <cstdint>

// The output speed the driver runs fd at, or 0 when it cannot be read.
std::uint32_t ProbeSpeed(int fd);
