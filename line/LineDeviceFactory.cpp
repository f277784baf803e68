// Picks the kind of line device for a path; the interface file knows none of the kinds.
#include "line/LineDevice.h"

#include "line/NetAddress.h"
#include "line/NetDevice.h"
#include "line/TermiosDevice.h"

namespace line {

std::unique_ptr<TLineDevice> MakeLineDevice(const std::string& path, TIdentityLookup identify) {
    if (IsNetworkLineName(path))
        return std::make_unique<TNetDevice>();
    return std::make_unique<TTermiosDevice>(std::move(identify));
}

} // namespace line
