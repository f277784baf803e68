/*
 * Shows the host's directories and mounted volumes as a directory list and a drive box. Paths are
 * kept as raw bytes in item data and decoded just for display, so a name that does not decode
 * cleanly can still be opened. The list moves through SetDirectory, which checks the target,
 * stores its canonical path, rebuilds the rows and then emits Change. The drive box gathers its
 * entries from HostDrives, reads them again when it drops down, and keeps its own refreshes quiet
 * so that they do not look like a choice by the user.
 */
#include "app/desktop/FileCtrl.h"

#include "app/service/ErrorText.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Item data behind the visible text: the entry's full path as bytes, and its depth below "/",
// which the delegate turns into indentation.
constexpr int PathRole = Qt::UserRole;
constexpr int LevelRole = Qt::UserRole + 1;
constexpr int IndentPerLevel = 10;
constexpr int ItemHeight = 16;

// Indents each entry by its depth below "/" and gives the entries the list's item height.
class TIndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem indented = option;
        // Moving just the left edge keeps the right edge in place: an entry at level 3 starts 30
        // pixels in.
        indented.rect.setLeft(option.rect.left() + index.data(LevelRole).toInt() * IndentPerLevel);
        QStyledItemDelegate::paint(painter, indented, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The indent is added to the width as well, so the list reckons with the shifted text when
        // it works out how far it must scroll.
        size.setWidth(size.width() + index.data(LevelRole).toInt() * IndentPerLevel);
        // ItemHeight is a lower bound: a font 20 pixels high gives rows of 22, a font 12 pixels
        // high still gives 16.
        size.setHeight(std::max(ItemHeight, option.fontMetrics.height() + 2));
        return size;
    }
};

// The root already ends in a slash, so it is special: "/" and "usr" give "/usr", not "//usr".
std::string JoinPath(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Subdirectory names of dir in byte order; symbolic links to directories count.
std::vector<std::string> SubDirectories(const std::string& dir, bool withHidden) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    // A directory that is missing or cannot be read counts as having no subdirectories; callers
    // get an empty list, not an error.
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (!withHidden && name.front() == '.')
            continue;
        if (IsDirectory(JoinPath(dir, name)))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string WorkingDirectory() {
    std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
    if (!cwd)
        return "/";
    // Resolved to the canonical form that SetDirectory stores too, since that method compares
    // paths as plain strings.
    std::unique_ptr<char, void (*)(void*)> real(::realpath(cwd.get(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string("/");
}

// Compares the device of path with that of its parent. lstat keeps a symbolic link from counting,
// since its target may lie on another device without being mounted here. A bind mount from the
// same file system has the same device number and is not recognised.
bool IsMountPoint(const std::string& path) {
    struct stat self {
    }, parent{};
    if (::lstat(path.c_str(), &self) != 0 || !S_ISDIR(self.st_mode))
        return false;
    if (::stat((path + "/..").c_str(), &parent) != 0)
        return false;
    return self.st_dev != parent.st_dev;
}

} // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new TIndentDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The starting directory is set directly and not through SetDirectory, so construction emits
    // no Change.
    FDirectory = WorkingDirectory();
    BuildList();
}

void TDirectoryListBox::SetDirectory(const std::string& text) {
    // With "/usr" as the current directory, "lib" becomes "/usr/lib" and "/etc" stays as it is. An
    // empty text means the current directory, which is still checked and raises if it has gone.
    const std::string wanted = !text.empty() && text.front() == '/' ? text
                               : text.empty()                       ? FDirectory
                                                                    : JoinPath(FDirectory, text);
    std::unique_ptr<char, void (*)(void*)> real(::realpath(wanted.c_str(), nullptr), std::free);
    // Read before another call can overwrite errno. The value counts only when realpath failed;
    // the branches below replace it otherwise.
    int error = errno;
    std::string canonical;
    if (real) {
        canonical = real.get();
        if (!IsDirectory(canonical))
            error = ENOTDIR;
        else if (::access(canonical.c_str(), X_OK) != 0)
            error = errno;
        else
            error = 0;
    }
    // Nothing has been changed up to here, so after a failure the list still shows its old
    // directory.
    if (error != 0)
        throw vcl::EInOutError(DirectoryErrorText(text, error));
    // Both sides are canonical, so "." or a link leading back here is seen as no move.
    if (canonical == FDirectory)
        return;
    // The path and the rows are both new before Change goes out, so a handler can read either of
    // them.
    FDirectory = canonical;
    BuildList();
    emit Change();
}

std::string TDirectoryListBox::ItemDirectory(int row) const {
    const QListWidgetItem* entry = item(row);
    return entry ? entry->data(PathRole).toByteArray().toStdString() : std::string();
}

void TDirectoryListBox::OpenCurrent() {
    if (currentRow() < 0)
        return;
    try {
        SetDirectory(ItemDirectory(currentRow()));
    } catch (const std::exception& e) {
        vcl::Application->HandleException(nullptr, e);
    }
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
    // Enter is accepted here so that it does not travel on to the parent, where a dialog would
    // press its default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OpenCurrent();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    // A double-click on the empty area below the entries must not open the entry that happens to
    // be current.
    if (itemAt(event->position().toPoint()))
        OpenCurrent();
}

// The directory's ancestors from "/" down to it, then its subdirectories one level deeper.
void TDirectoryListBox::BuildList() {
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    auto add = [this](const QIcon& icon, const std::string& name, const std::string& path,
                      int level) {
        auto* entry = new QListWidgetItem(icon, QFile::decodeName(QByteArray::fromStdString(name)));
        entry->setData(PathRole, QByteArray::fromStdString(path));
        entry->setData(LevelRole, level);
        entry->setToolTip(QFile::decodeName(QByteArray::fromStdString(path)));
        addItem(entry);
    };
    // For "/usr/lib" this gives "/" at level 0, "usr" at 1 and "lib" at 2, then the subdirectories
    // at 3. For "/" the loop does not run and the subdirectories are at level 1.
    add(open, "/", "/", 0);
    int level = 0;
    for (std::size_t start = 1; start < FDirectory.size();) {
        std::size_t end = FDirectory.find('/', start);
        if (end == std::string::npos)
            end = FDirectory.size();
        add(open, FDirectory.substr(start, end - start), FDirectory.substr(0, end), ++level);
        start = end + 1;
    }
    // Taken before the subdirectories are added, when the last row is the directory itself; that
    // row is selected at the end.
    const int current = count() - 1;
    for (const std::string& name : SubDirectories(FDirectory, false))
        add(closed, name, JoinPath(FDirectory, name), level + 1);
    setCurrentRow(current);
}

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    Refresh();
    // Show the drive that holds the working directory, as the class library shows the current one.
    ShowDriveOf(WorkingDirectory());
}

void TDriveComboBox::ShowDriveOf(const std::string& path) {
    int best = 0;
    std::size_t bestLength = 0;
    for (int i = 0; i < count(); ++i) {
        const std::string drive = itemData(i).toByteArray().toStdString();
        // The added slash makes whole names match: "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab".
        // The longest match wins, so "/mnt/a" is preferred to "/", which holds everything.
        const bool holds = drive == "/" || path == drive || path.rfind(drive + "/", 0) == 0;
        if (holds && drive.size() > bestLength) {
            best = i;
            bestLength = drive.size();
        }
    }
    const QSignalBlocker quiet(this);
    setCurrentIndex(best);
}

std::string TDriveComboBox::Drive() const {
    return currentData().toByteArray().toStdString();
}

void TDriveComboBox::Refresh() {
    // Remembered before clear() drops it. If that drive has gone, the box falls back to row 0,
    // which HostDrives fills with "/".
    const std::string shown = Drive();
    const QSignalBlocker quiet(this);
    clear();
    for (const std::string& drive : HostDrives())
        addItem(QFile::decodeName(QByteArray::fromStdString(drive)),
                QByteArray::fromStdString(drive));
    const int again = findData(QByteArray::fromStdString(shown));
    setCurrentIndex(again >= 0 ? again : 0);
}

void TDriveComboBox::showPopup() {
    Refresh();
    QComboBox::showPopup();
}

std::vector<std::string> TDriveComboBox::HostDrives() {
    std::vector<std::string> drives{"/"};
    auto addOnce = [&drives](const std::string& drive) {
        if (std::find(drives.begin(), drives.end(), drive) == drives.end())
            drives.push_back(drive);
    };
    const QByteArray home = QFile::encodeName(QDir(QDir::homePath()).canonicalPath());
    // canonicalPath is empty for a home that does not exist, which is then left out. addOnce also
    // covers a home that is "/" or is itself a mounted volume.
    if (!home.isEmpty())
        addOnce(home.toStdString());
    for (const std::string& volume : MountedVolumes({"/media", "/mnt", "/run/media"}))
        addOnce(volume);
    return drives;
}

std::vector<std::string> TDriveComboBox::MountedVolumes(const std::vector<std::string>& bases) {
    std::vector<std::string> volumes;
    for (const std::string& base : bases) {
        for (const std::string& name : SubDirectories(base, true)) {
            const std::string first = JoinPath(base, name);
            // A mount point on the first level is taken whole and not searched. Otherwise its
            // children are tried: /media/disk is found directly, /media/user/disk on the second
            // level.
            if (IsMountPoint(first)) {
                volumes.push_back(first);
                continue;
            }
            for (const std::string& inner : SubDirectories(first, true)) {
                const std::string second = JoinPath(first, inner);
                if (IsMountPoint(second))
                    volumes.push_back(second);
            }
        }
    }
    return volumes;
}
