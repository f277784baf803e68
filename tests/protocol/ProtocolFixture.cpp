#include "ProtocolFixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace qevw::test {

TDrives::TDrives() {
    char templ[] = "/tmp/qevw-protocol-XXXXXX";
    const char* made = ::mkdtemp(templ);
    if (made == nullptr)
        throw std::runtime_error("mkdtemp failed");
    Root = std::filesystem::canonical(made);
    // Names byte for byte, each listing numbered on its own, every command allowed: tests of
    // the code page, the held aliases or read-only drives say so.
    Set.SetCodepage(0);
    for (int d = 0; d < DriveCount; ++d) {
        Dir[d] = Root / std::string(1, static_cast<char>('a' + d));
        std::filesystem::create_directory(Dir[d]);
        SetDriveDirectory(Set[d], Dir[d].c_str());
        EXPECT_STREQ(GetPath(Set[d]), Dir[d].c_str());
    }
    RescanAllDrives(Set);
}

TDrives::~TDrives() {
    std::error_code ec;
    std::filesystem::permissions(Root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(Root, ec);
}

void TDrives::Write(int drive, const std::string& name, const TBytes& data) const {
    std::ofstream out(Dir[drive] / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

TBytes TDrives::Read(int drive, const std::string& name) const {
    std::ifstream in(Dir[drive] / name, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TDrives::Exists(int drive, const std::string& name) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(Dir[drive] / name, ec));
}

TServiceTest::~TServiceTest() {
    // Slots' host files belong to this test only.
    for (auto& slot : Owner.Table.Slot)
        if (slot.hostFile >= 0)
            ::close(slot.hostFile);
}

} // namespace qevw::test
