// Micro-benchmarks of the core: name lookup in a full cache, a rescan of a large directory
// with and without aliases, and the block transfers through the dispatcher over an in-memory line
// with its pause taken out. Prints one tab-separated row per benchmark (figure, measured, goal,
// verdict), like linebench, so bench/run shows every figure in one table.
#include "bench/AllocationCount.h"
#include "drives/DriveContext.h"
#include "drives/NameAliases.h"
#include "drives/PackedName.h"
#include "monitor/RecordingOwner.h"
#include "protocol/FileService.h"
#include "protocol/MemoryLine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int BigDirectory = 10000;
constexpr int TransferBytes = 64 * 1024;

// One temporary tree for the whole run.
class TScratch {
public:
    TScratch() {
        char templ[] = "/tmp/qevw-microbench-XXXXXX";
        if (::mkdtemp(templ) == nullptr)
            throw std::runtime_error("mkdtemp");
        Root = fs::canonical(templ);
        fs::create_directories(Root / "big");
        fs::create_directories(Root / "long");
        fs::create_directories(Root / "japanese");
        for (int i = 0; i < BigDirectory; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "F%05d.DAT", i);
            std::ofstream(Root / "big" / name);
            // UTF-8 names that fit 8+3 in Shift-JIS: every listed one is converted.
            std::snprintf(name, sizeof name, "日本%04d.TXT", i);
            std::ofstream(Root / "japanese" / name);
            // Names 8+3 cannot carry, all of one alias base: the most numbers to try.
            std::snprintf(name, sizeof name, "long file name %05d.data", i);
            std::ofstream(Root / "long" / name);
        }
        std::vector<char> data(TransferBytes);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7 + i / 251);
        std::ofstream(Root / "read.bin", std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    ~TScratch() {
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;

    fs::path Root;
};

TScratch& Scratch() {
    static TScratch scratch;
    return scratch;
}

// The window's part, minus the window: the panels' states cost nothing here.
class TBenchOwner : public protocol::TFileServiceOwner {
public:
    protocol::TLine& Line() override { return MemoryLine; }
    OpenFileTable& FileTable() override { return Table; }
    void SetLineStatus(protocol::TLineStatus) override {}
    void SetCommandStatus(protocol::TCommandStatus) override {}
    void SetDirectoryText(int, const char*) override {}

    protocol::TMemoryLine MemoryLine;
    OpenFileTable Table;
};

// The line monitor as the program has it: none at all, a recorder nobody watches (counters
// only), or a window taking every record.
enum class TMonitor { None, Closed, Open };

class TMonitored {
public:
    TMonitored(protocol::TFileServiceOwner& owner, TMonitor monitor)
        : FMonitor(monitor), FInner(owner), FRecording(owner, FRecorder) {
        FRecorder.SetWatching(monitor == TMonitor::Open);
    }
    protocol::TFileServiceOwner& Owner() {
        return FMonitor == TMonitor::None ? FInner : FRecording;
    }
    void Listen(protocol::TFileService& service) {
        if (FMonitor != TMonitor::None)
            service.AddObserver(FRecorder);
    }
    void Serve(protocol::TFileService& service) {
        service.CommCommReceive(nullptr, 0);
        if (FMonitor == TMonitor::None)
            return;
        monitor::TCommandRecord record;
        while (FRecorder.Take(record))
            benchmark::DoNotOptimize(record.BytesOut);
    }

private:
    TMonitor FMonitor;
    protocol::TFileServiceOwner& FInner;
    monitor::TLineRecorder FRecorder;
    monitor::TRecordingOwner FRecording;
};

// The drives every benchmark works on, as the program has one set.
TDriveSet& Drives() {
    static TDriveSet drives;
    return drives;
}

void FillCache(DriveContext* context) {
    for (int i = 0; i < CacheCapacity; ++i) {
        DirEntry& e = context->cache[static_cast<std::size_t>(i)];
        std::snprintf(e.name, sizeof e.name, "F%05d  DAT", i);
        e.attribute = faArchive;
    }
    context->count = CacheCapacity;
}

// The one name that matches is the last of 256: every entry is compared.
void BM_FindForwardLastOf256(benchmark::State& state) {
    DriveContext* context = Drives()[0];
    FillCache(context);
    char pattern[PackedNameLength + 1];
    std::snprintf(pattern, sizeof pattern, "F%05d  DAT", CacheCapacity - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(FindForward(context, 0, pattern, 0));
    state.SetItemsProcessed(state.iterations() * CacheCapacity);
}
BENCHMARK(BM_FindForwardLastOf256);

// A wildcard pattern that matches none, hidden entries passed over.
void BM_FindForwardNoMatchOf256(benchmark::State& state) {
    DriveContext* context = Drives()[0];
    FillCache(context);
    for (auto _ : state)
        benchmark::DoNotOptimize(FindForward(context, 0, "????????XYZ", 1));
    state.SetItemsProcessed(state.iterations() * CacheCapacity);
}
BENCHMARK(BM_FindForwardNoMatchOf256);

// A rescan with aliases (argument 1) and without (0): fitting names, then names of which
// every listed one needs an alias, then UTF-8 names the line carries in Shift-JIS. The
// drive has the program's code page (932) and its memory of the aliases given.
void RescanBench(benchmark::State& state, const char* directory) {
    DriveContext* context = Drives()[1];
    SetDriveDirectory(context, (Scratch().Root / directory).c_str());
    Drives().options.maxFiles = CacheCapacity;
    Drives().options.aliases = static_cast<std::int32_t>(state.range(0));
    TAliasMemory memory;
    context->codepage = 932;
    context->aliasMemory = &memory;
    for (auto _ : state) {
        RescanDrive(context);
        benchmark::DoNotOptimize(context->count);
    }
    if (context->count != CacheCapacity)
        state.SkipWithError("the rescan did not fill the cache");
    state.SetItemsProcessed(state.iterations() * BigDirectory);
    Drives().options.aliases = 1;
    context->aliasMemory = nullptr;
}

void BM_RescanDrive10000(benchmark::State& state) {
    RescanBench(state, "big");
}
BENCHMARK(BM_RescanDrive10000)->ArgName("aliases")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RescanDrive10000LongNames(benchmark::State& state) {
    RescanBench(state, "long");
}
BENCHMARK(BM_RescanDrive10000LongNames)
    ->ArgName("aliases")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_RescanDrive10000Japanese(benchmark::State& state) {
    RescanBench(state, "japanese");
}
BENCHMARK(BM_RescanDrive10000Japanese)
    ->ArgName("aliases")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Every drive rescanned after a command, as the file service does, with the settings file
// in a drive of 10,000 entries (A:), the other two drives small: what finding the settings'
// temporary files adds to the three listings.
void BM_RescanAllDrivesSettingsIn10000(benchmark::State& state) {
    const std::string big = (Scratch().Root / "big").string();
    SetDriveDirectory(Drives()[0], big.c_str());
    for (int d = 1; d < DriveCount; ++d)
        SetDriveDirectory(Drives()[d], Scratch().Root.c_str());
    Drives().options.maxFiles = CacheCapacity;
    const host::TOwnFiles own(big + "/QevW.Ini", "");
    for (auto _ : state) {
        RescanAllDrives(Drives(), own);
        benchmark::DoNotOptimize(Drives()[0]->count);
    }
    if (Drives()[0]->count != CacheCapacity)
        state.SkipWithError("the rescan did not fill the cache");
}
BENCHMARK(BM_RescanAllDrivesSettingsIn10000)->Unit(benchmark::kMillisecond);

// The last of 256 aliases, looked up and turned into its host path: no allocation.
void BM_BuildHostPathThroughAliasLastOf256(benchmark::State& state) {
    DriveContext* context = Drives()[1];
    SetDriveDirectory(context, (Scratch().Root / "long").c_str());
    Drives().options.maxFiles = CacheCapacity;
    RescanDrive(context);
    const std::vector<TAlias> table = GetAliasTable(context);
    if (table.size() != CacheCapacity - 2u) {
        state.SkipWithError("the rescan gave no full set of aliases");
        return;
    }
    const DirEntry& last = context->cache[CacheCapacity - 1];
    char name[PackedNameLength];
    std::memcpy(name, last.name, PackedNameLength);
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = AllocationCount();
        benchmark::DoNotOptimize(BuildHostPath(context, name, true));
        allocations += AllocationCount() - before;
    }
    if (allocations != 0)
        state.SkipWithError("a lookup allocated");
    state.SetItemsProcessed(state.iterations() * CacheCapacity);
}
BENCHMARK(BM_BuildHostPathThroughAliasLastOf256);

// Read of 64 KiB: the frame and every block's acknowledgement are queued before the
// dispatcher runs; the file goes back to its start each time.
void BM_BlockRead64K(benchmark::State& state, TMonitor monitor) {
    TBenchOwner owner;
    TMonitored monitored(owner, monitor);
    protocol::TDriveAccess access;
    protocol::TFileService service(monitored.Owner(), access, Drives());
    monitored.Listen(service);
    service.SetPause([](std::chrono::milliseconds) {});
    const int fd = ::open((Scratch().Root / "read.bin").c_str(), O_RDONLY | O_CLOEXEC);
    owner.Table[0].hostFile = fd;
    owner.Table[0].accessMode = 1;
    constexpr int blocks = (TransferBytes + 127) / 128;
    std::vector<std::uint8_t> request{0x23,
                                      0x00,
                                      0x00, // Read, slot 0, the unused byte
                                      static_cast<std::uint8_t>(TransferBytes),
                                      static_cast<std::uint8_t>(TransferBytes >> 8),
                                      static_cast<std::uint8_t>(TransferBytes >> 16)};
    request.insert(request.end(), blocks, 0x20);
    const std::size_t replyBytes = 1 + TransferBytes + 2 * blocks + 1;
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        owner.MemoryLine.Feed(request);
        monitored.Serve(service);
        if (owner.MemoryLine.Take().size() != replyBytes) {
            state.SkipWithError("the reply is not a whole transfer");
            break;
        }
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * TransferBytes);
}

// Write of 64 KiB in blocks of 239 over the same stretch of the file each time.
void BM_BlockWrite64K(benchmark::State& state, TMonitor monitor) {
    TBenchOwner owner;
    TMonitored monitored(owner, monitor);
    protocol::TDriveAccess access;
    protocol::TFileService service(monitored.Owner(), access, Drives());
    monitored.Listen(service);
    service.SetPause([](std::chrono::milliseconds) {});
    const int fd =
        ::open((Scratch().Root / "write.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    owner.Table[1].hostFile = fd;
    owner.Table[1].accessMode = 3;
    std::vector<std::uint8_t> request{0x24, 0x01}; // Write, slot 1
    for (int at = 0; at < TransferBytes; at += 239) {
        const int n = std::min(239, TransferBytes - at);
        request.push_back(static_cast<std::uint8_t>(n));
        std::uint8_t sum = 0;
        for (int i = 0; i < n; ++i) {
            const auto b = static_cast<std::uint8_t>(at + i);
            request.push_back(b);
            sum = static_cast<std::uint8_t>(sum + b);
        }
        request.push_back(sum);
    }
    request.insert(request.end(), {0x00, 0x00}); // the empty end block
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        owner.MemoryLine.Feed(request);
        monitored.Serve(service);
        owner.MemoryLine.Take();
        if (owner.MemoryLine.Pending() != 0) {
            state.SkipWithError("the request was not used up");
            break;
        }
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * TransferBytes);
}

// Rows in linebench's form: time per iteration, and the rate where there is one.
class TRowReporter : public benchmark::BenchmarkReporter {
public:
    explicit TRowReporter(std::FILE* out) : FOut(out) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string measured;
            if (run.error_occurred) {
                measured = "failed: " + run.error_message;
            } else {
                char buf[160];
                std::snprintf(buf, sizeof buf, "%.3f %s", run.GetAdjustedRealTime(),
                              benchmark::GetTimeUnitString(run.time_unit));
                measured = buf;
                if (const auto b = run.counters.find("bytes_per_second"); b != run.counters.end()) {
                    std::snprintf(buf, sizeof buf, "; %.1f MB/s", b->second.value / 1e6);
                    measured += buf;
                } else if (const auto i = run.counters.find("items_per_second");
                           i != run.counters.end()) {
                    std::snprintf(buf, sizeof buf, "; %.1f M entries/s", i->second.value / 1e6);
                    measured += buf;
                }
            }
            std::fprintf(FOut, "micro: %s\t%s\t-\t-\n", run.benchmark_name().c_str(),
                         measured.c_str());
        }
        std::fflush(FOut);
    }

private:
    std::FILE* FOut;
};

} // namespace

int main(int argc, char** argv) {
    // The rows keep standard output to themselves: diagnostic lines go to standard error.
    std::FILE* rows = ::fdopen(::dup(1), "w");
    ::dup2(2, 1);
    benchmark::Initialize(&argc, argv);
    Scratch();
    // The block transfers bare, then with the line monitor closed and open.
    const std::pair<const char*, TMonitor> monitors[] = {{"", TMonitor::None},
                                                         {", monitor closed", TMonitor::Closed},
                                                         {", monitor open", TMonitor::Open}};
    for (const auto& [suffix, monitor] : monitors)
        benchmark::RegisterBenchmark((std::string("BM_BlockRead64K") + suffix).c_str(),
                                     BM_BlockRead64K, monitor)
            ->Unit(benchmark::kMicrosecond);
    for (const auto& [suffix, monitor] : monitors)
        benchmark::RegisterBenchmark((std::string("BM_BlockWrite64K") + suffix).c_str(),
                                     BM_BlockWrite64K, monitor)
            ->Unit(benchmark::kMicrosecond);
    TRowReporter reporter(rows);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fclose(rows);
    return 0;
}
