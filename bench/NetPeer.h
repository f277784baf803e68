// The far side of ser2net's pass-through floor: a trivial stand-in for qevw on an rfc2217://
// line (the network line qevw uses, no file service, no status texts), so the figures through
// ser2net have the same kind of floor beside them as the local pty's.
#pragma once

#include <cstddef>
#include <string>

namespace qevw::bench {

// Each first sends 0x52 once connected, which the pocket side waits for.

// Read's exchange: after the pocket side's 4-byte request, sends blocks of 128 zero bytes
// with count and sum (130 bytes), each after the previous one's acknowledgement, then an empty
// block; false when the line fails.
bool NetReadPeer(const std::string& url, std::size_t blocks);
// Write's exchange: takes blocks of size bytes and acknowledges each at once.
bool NetWritePeer(const std::string& url, std::size_t blocks, std::size_t size);

} // namespace qevw::bench
