// What the serial component lets the program say about a device it cannot have: advice on a
// failed open as the error's last line, and on a loss a notice before the report and the
// advice after it. Over real ptys.
#include "serial/Comm.h"
#include "tests/support/CaughtExceptions.h"
#include "tests/support/PtyPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

TEST(CommAdviceTest, AFailedOpenEndsWithTheAdvice) {
    TPtyPair pty;
    ASSERT_TRUE(pty.Ok());
    // flock belongs to the open file description, so this second open in the same process
    // conflicts with the component's own open just as another program's would.
    const int held = ::open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0); // another program has it
    TComm comm(nullptr);
    comm.SetDeviceMap([&](int) { return std::optional<std::string>(pty.SlavePath); });
    std::string askedPath;
    int askedError = -1;
    comm.SetAdvice([&](const std::string& path, int error) {
        askedPath = path;
        askedError = error;
        return TDeviceAdvice{TDeviceAdvice::TTaker::Holder, "minicom (pid 42) が使っています"};
    });
    try {
        comm.Open();
        FAIL() << "opened a held device";
    } catch (const ECommOpenError& e) {
        const std::string message = e.what();
        // The comparison takes the end of the message, so it proves that the advice is the last
        // line and directly follows the system's reason. The lines before the reason are not
        // checked here.
        const std::string tail = pty.SlavePath + ": Device or resource busy\n"
                                                 "minicom (pid 42) が使っています";
        ASSERT_GE(message.size(), tail.size());
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
        EXPECT_EQ(e.Advice.Taker, TDeviceAdvice::TTaker::Holder);
    }
    EXPECT_EQ(askedPath, pty.SlavePath);
    EXPECT_EQ(askedError, EBUSY);
    // An empty advice must add nothing, not even a line break: the message then ends with the
    // system's reason.
    comm.SetAdvice([](const std::string&, int) { return TDeviceAdvice{}; });
    try {
        comm.Open();
    } catch (const ECommOpenError& e) {
        const std::string message = e.what();
        const std::string reason = ": Device or resource busy";
        EXPECT_EQ(message.substr(message.size() - reason.size()), reason)
            << "nothing follows the reason: " << message;
    }
    ::close(held);
}

TEST(CommAdviceTest, ALossIsNoticedAndAdvisedAfterItsReport) {
    TPtyPair pty;
    ASSERT_TRUE(pty.Ok());
    TCaughtExceptions caught;
    TComm comm(nullptr);
    comm.SetDeviceMap([&](int) { return std::optional<std::string>(pty.SlavePath); });
    comm.SetFlowControls({});
    // Atomic because the notice need not run on the test's thread, which reads the count later.
    std::atomic<int> lost{0};
    comm.SetOnCommLost([&](vcl::TObject* sender) {
        EXPECT_EQ(sender, &comm);
        // Checked inside the callback, since this is the one moment when the order of notice and
        // report can be seen.
        EXPECT_TRUE(caught.Empty()) << "the notice comes before the report";
        lost.fetch_add(1);
    });
    comm.SetAdvice([](const std::string&, int error) {
        // A loss asks for advice with error 0, while the failed open above passed its errno,
        // EBUSY. Answering for 0 alone shows that the text in the second message was asked for by
        // the loss.
        return error == 0 ? TDeviceAdvice{TDeviceAdvice::TTaker::Brltty,
                                          "brltty（パッケージ brltty）が取り上げました"}
                          : TDeviceAdvice{};
    });
    comm.Open();
    pty.CloseMaster(); // unplugged
    // One loss gives two separate messages: the I/O error first, then the advice. On a failed open
    // the advice is part of the error's own message instead.
    ASSERT_TRUE(caught.WaitFor(2));
    EXPECT_EQ(lost.load(), 1);
    EXPECT_EQ(caught.Messages(),
              (std::vector<std::string>{"入出力エラー ErrorCode = 1024",
                                        "brltty（パッケージ brltty）が取り上げました"}));
    comm.Close();
}

} // namespace
