/*
 * Finds the by-id link that leads to a device number, and decides whether a found device is the
 * lost one.
 */
#include "line/DeviceIdentity.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace line {

std::string ByIdName(dev_t node, const std::string& byIdDir) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const auto& link : fs::directory_iterator(byIdDir, error)) {
        struct stat st {};
        // stat follows the link, so st_rdev belongs to the device behind it.
        if (::stat(link.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == node)
            return link.path().string();
    }
    return {};
}

TDeviceIdentity ByIdIdentity(dev_t node) {
    TDeviceIdentity identity;
    identity.Node = node;
    identity.ById = ByIdName(node);
    return identity;
}

bool SameDevice(const TDeviceIdentity& lost, const TDeviceIdentity& found, bool followLink) {
    // The strongest mark known of the lost device decides alone: a different serial fails even
    // when the node matches.
    if (!lost.Serial.empty())
        return found.Serial == lost.Serial;
    if (!lost.ById.empty())
        return found.ById == lost.ById;
    return followLink || found.Node == lost.Node;
}

} // namespace line
