/*
 * Completes the identity that ByIdIdentity gives for a device number with a serial from udev. If
 * the context or the device cannot be had, that first identity is returned unchanged.
 */
#include "line/ports/UdevIdentity.h"

#include <libudev.h>

namespace line {

namespace {

std::string Text(const char* value) {
    return value != nullptr ? value : "";
}

// The adapter's own serial: udev's, else one made of what sysfs says of the USB device.
std::string SerialOf(udev_device* device) {
    if (std::string serial = Text(udev_device_get_property_value(device, "ID_SERIAL"));
        !serial.empty())
        return serial;
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (usb == nullptr)
        return {};
    const std::string serial = Text(udev_device_get_sysattr_value(usb, "serial"));
    // Vendor and product alone would fit any adapter of the same model, so without a serial there
    // is no identity.
    if (serial.empty())
        return {};
    // Ids "0403" and "6001" with serial "A1" give "0403:6001:A1".
    return Text(udev_device_get_sysattr_value(usb, "idVendor")) + ":" +
           Text(udev_device_get_sysattr_value(usb, "idProduct")) + ":" + serial;
}

} // namespace

TDeviceIdentity UdevDeviceIdentity(dev_t node) {
    TDeviceIdentity identity = ByIdIdentity(node);
    udev* context = udev_new();
    if (context == nullptr)
        return identity;
    // Block and character devices number separately; 'c' picks the character device with this
    // number.
    if (udev_device* device = udev_device_new_from_devnum(context, 'c', node); device != nullptr) {
        identity.Serial = SerialOf(device);
        udev_device_unref(device);
    }
    udev_unref(context);
    return identity;
}

} // namespace line
