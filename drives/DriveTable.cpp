// The process-wide drives. They are defined together, in this order, so that A:, B:, C:
// take the creation indices 0, 1, 2 before main runs.
#include "drives/DriveContext.h"

DriveContext* DriveTable[DriveCount] = {};
std::int32_t MaxFiles = CacheCapacity;
std::uint32_t FindAttribute = 0x33;
std::int32_t Aliases = 1;
std::int32_t IgnoreCase = 0;
bool DrivesConfined = false;

namespace {

DriveContext DriveA;
DriveContext DriveB;
DriveContext DriveC;

} // namespace
