// Arbitrary byte streams into the real dispatcher and handlers over an in-memory line,
// with three temporary directories as drives. After every stream: nothing outside the
// drives' directories was created, changed or removed, and the line is still in step
// (a DiskFree frame gets its whole answer), and the process holds no more descriptors
// than before it.
#include "drives/DriveContext.h"
#include "protocol/DriveAccess.h"
#include "protocol/FileService.h"
#include "protocol/MemoryLine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TFuzzOwner : public qevw::TFileServiceOwner {
public:
    qevw::TMemoryLine line;
    OpenFileTable table;
    qevw::TLine& Line() override { return line; }
    OpenFileTable& FileTable() override { return table; }
    void SetStatusText(int, const char*) override {}
    void SetDirectoryText(int, const char*) override {}
};

std::string Root;
std::string DriveDirs[DriveCount];

// Everything under the root but the drives' directories: name, kind, size, time, mode.
std::map<std::string, std::string> Outside() {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(Root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        bool inDrive = false;
        for (const std::string& d : DriveDirs)
            inDrive = inDrive || path == d || path.rfind(d + "/", 0) == 0;
        if (inDrive) {
            // A drive's own contents change freely; the directory itself must stay.
            if (it->is_directory())
                it.disable_recursion_pending();
            if (path == DriveDirs[0] || path == DriveDirs[1] || path == DriveDirs[2])
                seen[path] = it->is_directory() ? "drive" : "not a directory";
            continue;
        }
        struct stat st {};
        ::lstat(path.c_str(), &st);
        seen[path] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return seen;
}

std::map<std::string, std::string> Baseline;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// The drives of every stream: one set for the run, as the program has.
TDriveSet& Drives() {
    static TDriveSet drives;
    return drives;
}

// The drives start each stream with the same few entries.
void ResetDrives() {
    for (int i = 0; i < DriveCount; ++i) {
        for (const auto& entry : fs::directory_iterator(DriveDirs[i])) {
            std::error_code ec;
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
            fs::remove_all(entry.path(), ec);
        }
        std::ofstream(DriveDirs[i] + "/README.TXT") << "pocket computer " << i;
        std::ofstream(DriveDirs[i] + "/.hidden") << "h";
        fs::create_directory(DriveDirs[i] + "/SUB");
        SetDriveDirectory(Drives()[i], DriveDirs[i].c_str());
        RescanDrive(Drives()[i]);
    }
}

// Initialize may point a drive anywhere; here it stays inside the three directories, so
// what is checked is that names from the line never reach outside a drive.
void ConfineDrives() {
    for (int i = 0; i < DriveCount; ++i) {
        const std::string path = GetPath(Drives()[i]);
        bool inside = false;
        for (const std::string& d : DriveDirs)
            inside = inside || path == d || path.rfind(d + "/", 0) == 0;
        if (!inside) {
            SetDriveDirectory(Drives()[i], DriveDirs[i].c_str());
            RescanDrive(Drives()[i]);
        }
    }
}

std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

void CloseAll(OpenFileTable& table) {
    for (OpenFileSlot& slot : table.Slot)
        if (slot.hostFile >= 0)
            ::close(slot.hostFile);
    table = OpenFileTable{};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/qevw-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        std::abort();
    Root = fs::canonical(tmpl).string();
    const char* names[DriveCount] = {"a", "b", "c"};
    for (int i = 0; i < DriveCount; ++i) {
        DriveDirs[i] = Root + "/" + names[i];
        fs::create_directory(DriveDirs[i]);
    }
    fs::create_directory(Root + "/outside");
    std::ofstream(Root + "/outside/canary") << "keep";
    std::ofstream(Root + "/README.TXT") << "next to the drives";
    Baseline = Outside();
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(Root, ec);
    });
    // The trace lines would cost more than the commands.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TFuzzOwner owner;
    static qevw::TDriveAccess access;
    static qevw::TFileService service(owner, access, Drives());
    service.SetPause([](std::chrono::milliseconds) {});

    const std::size_t descriptors = OpenDescriptors();
    ResetDrives();
    owner.line.Take();
    owner.line.Feed(std::span<const std::uint8_t>(data, size));
    // Each call reads one command; one that runs out of bytes ends by time-out.
    for (std::size_t calls = 0; owner.line.Pending() > 0 && calls <= size; ++calls) {
        service.CommCommReceive(nullptr, 0);
        ConfineDrives();
    }
    Check(owner.line.Pending() == 0, "every byte was read");

    owner.line.Take();
    owner.line.Feed({0x2F, 0x00}); // DiskFree on A:
    service.CommCommReceive(nullptr, 0);
    const std::vector<std::uint8_t> reply = owner.line.Take();
    Check(reply.size() == 5 && reply[0] == 0x2F && reply[1] == 0x2F, "line in step");

    Check(Outside() == Baseline, "nothing outside the drives touched");
    CloseAll(owner.table);
    Check(OpenDescriptors() == descriptors, "no descriptor left open");
    return 0;
}
