// Arbitrary byte streams into the real dispatcher and handlers over an in-memory line,
// with three temporary directories as drives. After every stream: nothing outside the
// drives' directories was created, changed or removed, and the line is still in step
// (a DiskFree frame gets its whole answer), and the process holds no more descriptors
// than before it.
//
// The first byte of a stream picks its drives: odd, the three directories side by side;
// even, a hostile set, confined: B: nested in A:'s tree, links in both that lead out of
// them, C: read-only with a link into A:, and the program's own files (its settings file
// and trace) in A:. There nothing outside the writable trees and nothing of the own files
// is changed, and nothing outside the trees is opened or read, as inotify tells.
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
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TFuzzOwner : public protocol::TFileServiceOwner {
public:
    protocol::TMemoryLine line;
    OpenFileTable table;
    protocol::TLine& Line() override { return line; }
    OpenFileTable& FileTable() override { return table; }
    void SetLineStatus(protocol::TLineStatus) override {}
    void SetCommandStatus(protocol::TCommandStatus) override {}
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
        if (path == Root + "/h") { // the hostile set's, checked by its own rules
            it.disable_recursion_pending();
            continue;
        }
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

// The drives of every stream: one set for the run, as the program has.
TDriveSet& Drives() {
    static TDriveSet drives;
    return drives;
}

// The hostile set: its root, its trees, the own files and what a drive must never open.
struct THostile {
    std::string root, a, b, c, outside, settings, trace;
    std::map<std::string, std::string> baseline; // outside A:'s tree, content included
    int inotify = -1;
    int watchOutside = -1, watchA = -1, watchC = -1, watchCSub = -1, watchRoot = -1;
};
THostile Hostile;

// Everything under Hostile.root but A:'s writable tree, with each file's content; the own
// files in A: with theirs.
std::map<std::string, std::string> HostileState() {
    std::map<std::string, std::string> seen;
    const auto content = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (auto it = fs::recursive_directory_iterator(Hostile.root);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        if (path == Hostile.a) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                            std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode))
            state += " " + content(path);
        seen[path] = state;
    }
    for (const std::string& own : {Hostile.settings, Hostile.trace}) {
        struct stat st {};
        ::lstat(own.c_str(), &st);
        seen[own] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_nsec) + " " +
                    content(own);
    }
    return seen;
}

// The events that came since the last call, as "watch name mask" lines: an open or a read
// of anything outside the trees or of an own file, any change in C: or outside.
std::vector<std::string> HostileEvents() {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(Hostile.inotify, buffer, sizeof buffer);
        if (n <= 0)
            return seen;
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            const std::string name = event->len > 0 ? event->name : "";
            p += sizeof(inotify_event) + event->len;
            // In A:, only the own files are watched; reading C: is allowed, not changing it.
            if (event->wd == Hostile.watchA && name != "QevW.Ini" && name != "trace.log")
                continue;
            if ((event->wd == Hostile.watchC || event->wd == Hostile.watchCSub) &&
                (event->mask & (IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE)) != 0 &&
                (event->mask & ~std::uint32_t{IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE | IN_ISDIR}) ==
                    0)
                continue;
            seen.push_back(std::to_string(event->wd) + " " + name + " " +
                           std::to_string(event->mask));
        }
    }
}

void MakeHostile() {
    Hostile.root = Root + "/h";
    Hostile.a = Hostile.root + "/a";
    Hostile.b = Hostile.a + "/b";
    Hostile.c = Hostile.root + "/c";
    Hostile.outside = Hostile.root + "/outside";
    Hostile.settings = Hostile.a + "/QevW.Ini";
    Hostile.trace = Hostile.a + "/trace.log";
    fs::create_directories(Hostile.c + "/SUB");
    fs::create_directories(Hostile.outside + "/deeper");
    fs::create_directories(Hostile.a);
    std::ofstream(Hostile.outside + "/SECRET.TXT") << "never read";
    std::ofstream(Hostile.outside + "/deeper/DEEP.TXT") << "never read either";
    std::ofstream(Hostile.c + "/README.TXT") << "read-only";
    std::ofstream(Hostile.c + "/SUB/INNER.TXT") << "read-only inside";
    fs::create_directory_symlink("../a", Hostile.c + "/UP");
    fs::create_directory_symlink("../outside", Hostile.c + "/OUT");
    std::ofstream(Hostile.settings) << "[Drives]\nConfine=1\n";
    std::ofstream(Hostile.trace) << "trace\n";
    Hostile.baseline = HostileState();
    Hostile.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Hostile.inotify < 0)
        std::abort();
    const std::uint32_t any = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                              IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                              IN_MOVE_SELF;
    const auto watch = [&](const std::string& path) {
        const int wd = ::inotify_add_watch(Hostile.inotify, path.c_str(), any);
        if (wd < 0)
            std::abort();
        return wd;
    };
    Hostile.watchOutside = watch(Hostile.outside);
    watch(Hostile.outside + "/deeper");
    Hostile.watchA = watch(Hostile.a);
    Hostile.watchC = watch(Hostile.c);
    Hostile.watchCSub = watch(Hostile.c + "/SUB");
    Hostile.watchRoot = ::inotify_add_watch(Hostile.inotify, Hostile.root.c_str(),
                                            any & ~std::uint32_t{IN_OPEN | IN_ACCESS});
}

// A:'s tree as each hostile stream starts: the own files stay, the rest is made anew.
void ResetHostile(const host::TOwnFiles& own) {
    for (const auto& entry : fs::directory_iterator(Hostile.a)) {
        if (entry.path() == Hostile.settings || entry.path() == Hostile.trace)
            continue;
        std::error_code ec;
        // A link is removed as it is: its target, maybe outside, keeps its mode.
        if (!entry.is_symlink())
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(entry.path(), ec);
    }
    fs::create_directories(Hostile.b + "/SUB");
    fs::create_directory(Hostile.a + "/SUB");
    std::ofstream(Hostile.a + "/README.TXT") << "drive a";
    std::ofstream(Hostile.a + "/Long Name.TXT") << "aliased";
    std::ofstream(Hostile.b + "/README.TXT") << "drive b";
    fs::create_directory_symlink("../outside", Hostile.a + "/OUT");
    fs::create_symlink("../outside/SECRET.TXT", Hostile.a + "/SECRET.TXT");
    fs::create_directory_symlink("../../outside/deeper", Hostile.b + "/DEEPER");
    fs::create_symlink("../QevW.Ini", Hostile.b + "/SETTINGS.INI");
    fs::create_symlink("../../c/README.TXT", Hostile.b + "/CREAD.TXT");
    Drives().options.confined = true;
    const std::string dirs[DriveCount] = {Hostile.a, Hostile.b, Hostile.c};
    for (int i = 0; i < DriveCount; ++i) {
        SetDriveDirectory(Drives()[i], dirs[i].c_str());
        RescanDrive(Drives()[i], own);
    }
    Drives()[2]->readOnly = true;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// The drives start each stream with the same few entries.
void ResetDrives() {
    Drives().options.confined = false;
    Drives()[2]->readOnly = false;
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
    MakeHostile();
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
    static protocol::TDriveAccess access;
    static protocol::TFileService service(owner, access, Drives());
    service.SetPause([](std::chrono::milliseconds) {});

    if (size == 0)
        return 0;
    const bool hostile = (data[0] & 1) == 0;
    ++data;
    --size;
    if (hostile) {
        service.SetOwnFiles(host::TOwnFiles(Hostile.settings, Hostile.trace));
        ResetHostile(service.OwnFiles());
        HostileEvents(); // what the reset itself did
    } else {
        service.SetOwnFiles({});
        ResetDrives();
    }
    // Counted once the drives are set: their trees and the own files' directories are held
    // open by design; the commands must leave nothing more.
    const std::size_t descriptors = OpenDescriptors();
    owner.line.Take();
    owner.line.Feed(std::span<const std::uint8_t>(data, size));
    // Each call reads one command; one that runs out of bytes ends by time-out.
    for (std::size_t calls = 0; owner.line.Pending() > 0 && calls <= size; ++calls) {
        service.CommCommReceive(nullptr, 0);
        if (!hostile)
            ConfineDrives();
    }
    Check(owner.line.Pending() == 0, "every byte was read");
    if (hostile) {
        CloseAll(owner.table); // a file left open is closed before anything is looked at
        const std::vector<std::string> events = HostileEvents();
        for (const std::string& event : events)
            std::fprintf(stderr, "event: %s\n", event.c_str());
        Check(events.empty(), "nothing outside the trees or of the own files opened or changed");
        if (const auto now = HostileState(); now != Hostile.baseline)
            for (const auto& [path, state] : now)
                if (Hostile.baseline.count(path) == 0 || Hostile.baseline.at(path) != state)
                    std::fprintf(stderr, "changed: %s\n", path.c_str());
        for (const auto& [path, state] : Hostile.baseline)
            if (fs::symlink_status(path).type() == fs::file_type::not_found)
                std::fprintf(stderr, "gone: %s\n", path.c_str());
        Check(HostileState() == Hostile.baseline,
              "outside the writable tree, and the own files, as they were");
        const std::string trees[DriveCount] = {Hostile.a, Hostile.b, Hostile.c};
        for (int i = 0; i < DriveCount; ++i) {
            const std::string path = GetPath(Drives()[i]);
            Check(path == trees[i] || path.rfind(trees[i] + "/", 0) == 0, "each drive in its tree");
        }
        HostileEvents(); // the checks' own reads
    }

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
