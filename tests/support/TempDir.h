// A real temporary directory under /tmp, removed with everything in it at the end of scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class TTempDir {
public:
    TTempDir() {
        std::string pattern = "/tmp/qevw-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        FPath = pattern;
    }
    ~TTempDir() {
        namespace fs = std::filesystem;
        std::error_code error;
        // Directories a test made read-only must take removals again.
        for (auto it = fs::recursive_directory_iterator(FPath, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
        fs::remove_all(FPath, error);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};
