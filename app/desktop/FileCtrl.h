// The class library's directory list and drive box over POSIX paths. The list keeps its own
// directory and never changes the process's working directory.
#pragma once

#include <QComboBox>
#include <QListWidget>

#include <string>
#include <vector>

class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    // Starts at the working directory the program was started in ("/" if it cannot be read).
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    // The canonical absolute path (symbolic links resolved).
    const std::string& Directory() const noexcept { return FDirectory; }
    // Moves the list to the directory text names, a relative text being taken from Directory().
    // Emits Change when the list moved; does nothing when text names Directory() already.
    // Raises vcl::EInOutError when text names no directory that can be entered.
    void SetDirectory(const std::string& text);

    // The directory an entry stands for.
    std::string ItemDirectory(int row) const;
    // Moves to the selected entry (double-click, Enter); a failure goes to the central handler.
    void OpenCurrent();

signals:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void BuildList();

    std::string FDirectory;
};

// The "drives" of a host without drive letters: the root, the user's home and the volumes
// mounted under /media, /mnt and /run/media. The list is read again each time it drops down.
class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    // The directory of the drive shown.
    std::string Drive() const;
    // Shows the drive that holds path (the innermost), without moving anything to it.
    void ShowDriveOf(const std::string& path);
    // Reads the drives again, keeping the one shown when it is still there.
    void Refresh();
    void showPopup() override;

    static std::vector<std::string> HostDrives();
    // Under each base: the directories one or two levels down that are mount points (on
    // another device than their parent), the way desktops mount removable media
    // (/media/<volume>, /media/<user>/<volume>, /run/media/<user>/<volume>).
    static std::vector<std::string> MountedVolumes(const std::vector<std::string>& bases);
};
