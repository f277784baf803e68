#include "app/desktop/DeviceBox.h"

#include <QLineEdit>
#include <QSocketNotifier>

TDeviceBox::TDeviceBox(line::TSerialPortList& list, QWidget* parent)
    : QComboBox(parent), FList(list) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    if (FList.ChangeFd() >= 0) {
        FNotifier = new QSocketNotifier(FList.ChangeFd(), QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, [this] {
            if (FList.TakeChanges())
                Refresh();
        });
    }
    connect(this, QOverload<int>::of(&QComboBox::activated), this, [this] { ShowStart(); });
    Refresh();
}

std::string TDeviceBox::Device() const {
    // A listed entry shows its description too: the name is what it stands for.
    const int index = currentIndex();
    if (index >= 0 && currentText() == itemText(index))
        return itemData(index).toString().toStdString();
    return currentText().trimmed().toStdString();
}

void TDeviceBox::SetDevice(const std::string& path) {
    const int index = findData(QString::fromStdString(path));
    if (index >= 0)
        setCurrentIndex(index);
    else
        setEditText(QString::fromStdString(path));
    ShowStart();
}

// The box is narrow: a chosen entry shows from its start (the device's name, not the tail
// of its description), and the whole text is its tip.
void TDeviceBox::ShowStart() {
    lineEdit()->setCursorPosition(0);
    setToolTip(currentText());
}

void TDeviceBox::Refresh() {
    const std::string current = Device();
    FPorts = FList.Ports();
    clear();
    for (const line::TSerialPortInfo& port : FPorts) {
        const QString path = QString::fromStdString(port.Path);
        const QString description = QString::fromStdString(port.Description());
        // The entry's text is the name that is written; the description is beside it in
        // the list and in the tip.
        addItem(description.isEmpty() ? path : path + "  —  " + description, path);
        setItemData(count() - 1, description, Qt::ToolTipRole);
    }
    SetDevice(current);
}

const line::TSerialPortInfo* TDeviceBox::Find(const std::string& path) const {
    for (const line::TSerialPortInfo& port : FPorts)
        if (port.Path == path || port.Device == path)
            return &port;
    return nullptr;
}
