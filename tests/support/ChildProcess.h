// Helpers for tests and benchmarks that run the real programs: a child process with its
// own environment, directory and standard files, and waiting on conditions with a limit.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qevw::testsupport {

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Looks again every step until the condition holds or the limit has passed.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10),
                    std::chrono::microseconds step = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// Where a child's standard files go: a descriptor, else a file (truncated), else inherited.
struct TChildIo {
    int in = -1;
    int out = -1;
    std::string outFile;
    int err = -1;
    std::string errFile;
    // A session of its own (setsid): with autogroup scheduling, children to be compared start
    // alike, none sharing the parent's group.
    bool session = false;

    // Standard output and error into files.
    static TChildIo Files(std::string out, std::string err) {
        TChildIo io;
        io.outFile = std::move(out);
        io.errFile = std::move(err);
        return io;
    }
    // Standard input and output on descriptors, standard error into a file.
    static TChildIo Descriptors(int in, int out, std::string err) {
        TChildIo io;
        io.in = in;
        io.out = out;
        io.errFile = std::move(err);
        return io;
    }
};

// A child process, killed if still running when this goes.
class TChild {
public:
    // env adds to (or overrides) this process's environment. Everything is prepared before
    // the fork: the child of a threaded process may only make system calls.
    TChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& dir, const TChildIo& io) {
        std::vector<std::string> envText(env);
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const std::string& mine : env)
                overridden = overridden || mine.substr(0, mine.find('=')) == name;
            if (!overridden)
                envText.push_back(entry);
        }
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : envText)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        FPid = ::fork();
        if (FPid != 0)
            return;
        if (io.session)
            ::setsid();
        // Killed with this process too, when a signal ends it before the destructor can run
        // (a stopped benchmark or test run): a child in a session of its own would never get
        // the signal, and a qevw left behind would serve on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(126);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        Redirect(io.in, "", 0);
        Redirect(io.out, io.outFile, 1);
        Redirect(io.err, io.errFile, 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ~TChild() {
        if (FPid > 0 && !FDone) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    pid_t Pid() const { return FPid; }
    void Signal(int sig) const { ::kill(FPid, sig); }
    // True when the child holds path open.
    bool Holds(const std::string& path) const {
        std::error_code ec;
        for (const auto& fd :
             std::filesystem::directory_iterator("/proc/" + std::to_string(FPid) + "/fd", ec))
            if (std::filesystem::read_symlink(fd.path(), ec) == path)
                return true;
        return false;
    }
    // The exit status (128 + signal for a killed child) once ended within limit, else -1.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(10),
             std::chrono::microseconds step = std::chrono::milliseconds(20)) {
        const bool ended = WaitFor(
            [&] {
                int status = 0;
                if (!FDone && ::waitpid(FPid, &status, WNOHANG) == FPid) {
                    FDone = true;
                    FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                return FDone;
            },
            limit, step);
        return ended ? FStatus : -1;
    }

private:
    static void Redirect(int fd, const std::string& file, int target) {
        if (fd < 0 && !file.empty())
            fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            ::dup2(fd, target);
    }

    pid_t FPid = -1;
    bool FDone = false;
    int FStatus = -1;
};

} // namespace qevw::testsupport
