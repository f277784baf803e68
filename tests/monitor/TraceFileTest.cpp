#include "monitor/TraceFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace monitor {
namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TraceFileTest, AppendsAndEveryRowIsInTheFileAtOnce) {
    TTempDir dir;
    const std::string path = dir / "trace.txt";
    { std::ofstream(path) << "earlier session\n"; }
    TTraceFile trace;
    ASSERT_TRUE(trace.SetFile(path));
    EXPECT_TRUE(trace.Active());
    ASSERT_TRUE(trace.Append("row 1\n"));
    // Read by another handle while the trace stays open: nothing waits in a buffer.
    EXPECT_EQ(Contents(path), "earlier session\nrow 1\n");
    ASSERT_TRUE(trace.Append("row 2\n"));
    EXPECT_EQ(Contents(path), "earlier session\nrow 1\nrow 2\n");
    ASSERT_TRUE(trace.SetFile(""));
    EXPECT_FALSE(trace.Active());
    EXPECT_FALSE(trace.Append("row 3\n"));
    EXPECT_EQ(Contents(path), "earlier session\nrow 1\nrow 2\n");
}

TEST(TraceFileTest, NeverPassesItsLimitAndKeepsOneOlderFile) {
    TTempDir dir;
    const std::string path = dir / "trace.txt";
    TTraceFile trace;
    ASSERT_TRUE(trace.SetFile(path, 100));
    const std::string row(30, 'x');
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(trace.Append(std::to_string(i % 10) + row + "\n"));
        EXPECT_LE(std::filesystem::file_size(path), 100u) << i;
    }
    // 32 bytes a row: three fit. Rows 18 and 19 are the current file, 15..17 the older one.
    EXPECT_EQ(Contents(path), "8" + row + "\n9" + row + "\n");
    EXPECT_EQ(Contents(path + ".1"), "5" + row + "\n6" + row + "\n7" + row + "\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
    // One row longer than the whole limit: its beginning, still within the limit.
    ASSERT_TRUE(trace.Append(std::string(150, 'y')));
    EXPECT_EQ(Contents(path), std::string(100, 'y'));
}

TEST(TraceFileTest, AFileThatCannotBeOpenedSaysWhy) {
    TTempDir dir;
    TTraceFile trace;
    EXPECT_FALSE(trace.SetFile(dir / "missing/trace.txt"));
    EXPECT_FALSE(trace.Active());
    EXPECT_NE(trace.Error().find("missing/trace.txt: open: No such file or directory"),
              std::string::npos)
        << trace.Error();
}

} // namespace
} // namespace monitor
