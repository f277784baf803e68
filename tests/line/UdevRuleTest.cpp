/*
 * Judges the udev rules from MakeUdevRule as udev would, rather than only comparing their text.
 * Port records become the properties a device would carry, the rule line is cut into its keys, and
 * the keys are tried on the ports, so a test sees which ports a rule takes and which it leaves.
 * Text searches cover the assignments, which the matcher skips, and the messages for ports that
 * get no rule. The path escaping is checked first, since a rule for the system unit carries an
 * escaped path in its service name.
 */
#include "line/ports/UdevRule.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace line {
namespace {

// A slash becomes a hyphen, so a real hyphen has to be escaped to stay distinct. A dot is escaped
// only at the very start, and bytes outside ASCII go one at a time, so a two-byte character gives
// two escapes.
TEST(SystemdEscapeTest, PathsEscapeAsSystemdEscapesThem) {
    // Expected values as systemd-escape --path gives them.
    const std::pair<const char*, const char*> rows[] = {
        {"/dev/ttyUSB0", "dev-ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         "dev-serial-by\\x2did-usb\\x2dFTDI_FT232R_USB_UART_A50285BI\\x2dif00\\x2dport0"},
        {"/dev//pts/3/", "dev-pts-3"},
        {"/dev/.hidden/a b", "dev-.hidden-a\\x20b"},
        {"/dev/\xc3\xbc", "dev-\\xc3\\xbc"},
        {".x", "\\x2ex"},
        {"/", "-"},
    };
    for (const auto& [path, escaped] : rows) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SystemdEscapePath(path), escaped);
    }
    EXPECT_EQ(ServiceInstance("/dev/ttyUSB0"), "ttyUSB0");
}

// What udev would hold for each device, and whether a rule's match keys take it.
using TProperties = std::map<std::string, std::string>;

// An empty Serial or Interface adds no property at all, and Matches then fails a == key that names
// it.
TProperties PropertiesOf(const TSerialPortInfo& port) {
    TProperties p{{"SUBSYSTEM", "tty"}, {"ACTION", "add"}, {"ID_SERIAL", port.SerialId}};
    if (!port.Serial.empty())
        p["ID_SERIAL_SHORT"] = port.Serial;
    if (!port.Interface.empty())
        p["ID_USB_INTERFACE_NUM"] = port.Interface;
    p["ID_VENDOR_ID"] = port.VendorId;
    p["ID_MODEL_ID"] = port.ProductId;
    return p;
}

// The rule's second line (the first is its comment), split at ", " into keys.
std::vector<std::string> Keys(const std::string& rule) {
    std::istringstream lines(rule);
    std::string comment, line, rest;
    std::getline(lines, comment);
    std::getline(lines, line);
    EXPECT_FALSE(std::getline(lines, rest)) << "one rule line only";
    EXPECT_EQ(comment.rfind("# ", 0), 0u);
    std::vector<std::string> keys;
    // With "A, B" the first key ends at 1 and start becomes 3; the second ends at the size, 4, and
    // start becomes 6, which stops the loop. Quotes are not looked at, so a value must not hold a
    // comma followed by a space.
    for (std::size_t start = 0; start <= line.size();) {
        const std::size_t end = std::min(line.find(", ", start), line.size());
        keys.push_back(line.substr(start, end - start));
        start = end + 2;
    }
    return keys;
}

bool Matches(const std::vector<std::string>& keys, const TProperties& device) {
    for (const std::string& key : keys) {
        const bool equal = key.find("==") != std::string::npos;
        const bool differ = key.find("!=") != std::string::npos;
        if (!equal && !differ)
            continue; // an assignment
        const std::size_t op = key.find(equal ? "==" : "!=");
        std::string name = key.substr(0, op);
        // For SUBSYSTEM=="tty" op is 9 and the size 16: the value starts at 12, past the operator
        // and opening quote, and is 3 long, without the closing quote.
        const std::string value = key.substr(op + 3, key.size() - op - 4); // between quotes
        if (name.rfind("ENV{", 0) == 0)
            name = name.substr(4, name.size() - 5);
        else
            EXPECT_TRUE(name == "SUBSYSTEM" || name == "ACTION") << "unexpected key " << key;
        const auto it = device.find(name);
        const bool same = it != device.end() && it->second == value;
        // A == key fails when the values differ, a != key when they are the same.
        if (same != equal)
            return false;
    }
    return true;
}

class UdevRuleTest : public ::testing::Test {
protected:
    static TSerialPortInfo Adapter(const std::string& serial, const std::string& interface,
                                   const std::string& driver = "ftdi_sio") {
        TSerialPortInfo port;
        port.Vendor = "FTDI";
        port.Product = "FT232R USB UART";
        port.Serial = serial;
        port.SerialId = "FTDI_FT232R_USB_UART_" + serial;
        port.Interface = interface;
        port.Driver = driver;
        port.VendorId = "0403";
        port.ProductId = "6001";
        port.Path = "/dev/serial/by-id/usb-" + port.SerialId + "-if" + interface + "-port0";
        port.Device = "/dev/ttyUSB" + std::to_string(Count++);
        return port;
    }
    // Runs on across the tests of one process, so a test reads a port's Device instead of writing
    // out its number.
    inline static int Count = 0;
};

TEST_F(UdevRuleTest, TheRuleNamesThatAdapterAlone) {
    TSerialPortInfo ch340;
    ch340.Vendor = "1a86";
    ch340.Product = "USB2.0-Serial";
    ch340.SerialId = "1a86_USB2.0-Serial";
    ch340.Interface = "00";
    ch340.Driver = "ch341";
    ch340.VendorId = "1a86";
    ch340.ProductId = "7523";
    ch340.Path = "/dev/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0";
    ch340.Device = "/dev/ttyUSB9";
    // The wanted one; the same make with another serial; the other port of the same chip.
    const std::vector<TSerialPortInfo> ports{Adapter("A50285BI", "00"), Adapter("A9ZZ01QX", "00"),
                                             Adapter("A50285BI", "01"), ch340};
    for (const std::string& asked : {ports[0].Path, ports[0].Device}) {
        SCOPED_TRACE(asked);
        const TUdevRule rule = MakeUdevRule(asked, ports, ERuleUnit::System);
        ASSERT_EQ(rule.Error, "");
        const auto keys = Keys(rule.Text);
        for (std::size_t i = 0; i < ports.size(); ++i)
            EXPECT_EQ(Matches(keys, PropertiesOf(ports[i])), i == 0) << ports[i].Path;
        EXPECT_FALSE(Matches(keys, {{"SUBSYSTEM", "tty"}, {"ACTION", "add"}}));
        EXPECT_NE(rule.Text.find(", TAG+=\"systemd\""), std::string::npos);
        // The instance comes from the by-id path without its dev part, even when the caller asked
        // by the ttyUSB name.
        EXPECT_NE(rule.Text.find(", ENV{SYSTEMD_WANTS}+=\"qevw@serial-by\\x2did-usb\\x2dFTDI_"
                                 "FT232R_USB_UART_A50285BI\\x2dif00\\x2dport0.service\""),
                  std::string::npos);
        EXPECT_NE(rule.Text.find(", ENV{ID_MM_DEVICE_IGNORE}=\"1\""), std::string::npos);
        EXPECT_NE(rule.Text.find(", ATTR{device/latency_timer}=\"1\""), std::string::npos);
        // The search starts at the first line's end, so the rule's comment may still mention the
        // vendor id.
        EXPECT_EQ(rule.Text.substr(rule.Text.find('\n')).find("0403"), std::string::npos)
            << "never the vendor id";
    }
}

TEST_F(UdevRuleTest, TheUserUnitAndOtherChipsGetTheirOwnKeys) {
    const std::vector<TSerialPortInfo> ports{Adapter("0001", "00", "cp210x")};
    const TUdevRule rule = MakeUdevRule(ports[0].Path, ports, ERuleUnit::User);
    ASSERT_EQ(rule.Error, "");
    EXPECT_NE(rule.Text.find(", ENV{SYSTEMD_USER_WANTS}+=\"qevw.service\""), std::string::npos);
    EXPECT_EQ(rule.Text.find("SYSTEMD_WANTS"), std::string::npos);
    EXPECT_EQ(rule.Text.find("latency_timer"), std::string::npos) << "only FTDI chips have it";
    EXPECT_TRUE(Matches(Keys(rule.Text), PropertiesOf(ports[0])));
}

TEST_F(UdevRuleTest, NoRuleWithoutASerialOfItsOwn) {
    TSerialPortInfo bare = Adapter("X", "00");
    // Path was built before this and still holds the old serial, so the port is found and the
    // refusal comes from the empty Serial.
    bare.Serial.clear(); // udev's ID_SERIAL is then the make and model alone
    bare.SerialId = "FTDI_FT232R_USB_UART";
    // Rule values stand between double quotes, so this serial would end its own value early.
    TSerialPortInfo odd = Adapter("A\"B", "00");
    const struct {
        const char* Name;
        std::string Asked;
        std::vector<TSerialPortInfo> Ports;
        const char* Says;
    } rows[] = {
        {"no serial", bare.Path, {bare}, "no serial number of its own"},
        {"unknown device", "/dev/ttyUSB7", {bare}, "udev does not know this device"},
        {"a quote in the serial", odd.Path, {odd}, "characters a rule cannot match"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TUdevRule rule = MakeUdevRule(row.Asked, row.Ports, ERuleUnit::System);
        EXPECT_EQ(rule.Text, "");
        EXPECT_NE(rule.Error.find(row.Says), std::string::npos) << rule.Error;
        EXPECT_EQ(rule.Error.rfind(row.Asked, 0), 0u) << "names the device first";
    }
}

} // namespace
} // namespace line
