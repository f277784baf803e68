// Exact line speeds through the kernel's termios2. Only plain types cross this header: the
// kernel's termios declarations clash with the C library's and stay in Termios2_linux.cpp.
#pragma once

#include <cstdint>

namespace line {

// Sets input and output speed to rate bit/s (any integer the driver accepts).
// 0, or -1 with errno.
int SetExactSpeed(int fd, std::uint32_t rate);
// The output speed the driver really runs at. 0, or -1 with errno.
int GetExactSpeed(int fd, std::uint32_t& rate);

} // namespace line
