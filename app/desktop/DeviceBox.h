// The device for a port: an editable list of every serial device the system has, each by
// its stable name with its description. A name may also be typed (a pty, a device that is
// not plugged in yet). Plugging or unplugging updates the list while it is shown.
#pragma once

#include "line/ports/SerialPortList.h"

#include <QComboBox>

#include <string>
#include <vector>

class QSocketNotifier;

class TDeviceBox : public QComboBox {
public:
    // list stays the caller's and outlives the box.
    explicit TDeviceBox(line::TSerialPortList& list, QWidget* parent = nullptr);

    // The name as chosen or typed, without surrounding blanks.
    std::string Device() const;
    // Shows path, listed or not, as the current entry.
    void SetDevice(const std::string& path);
    // Reads the list again, keeping the current entry.
    void Refresh();
    const std::vector<line::TSerialPortInfo>& Ports() const { return FPorts; }
    // What the list last knew of a device, by its stable name or its node; null when unknown.
    const line::TSerialPortInfo* Find(const std::string& path) const;

private:
    void ShowStart();

    line::TSerialPortList& FList;
    QSocketNotifier* FNotifier = nullptr;
    std::vector<line::TSerialPortInfo> FPorts;
};
