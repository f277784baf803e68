/*
 * Runs small thread bodies to check how an exception leaves a thread, how a loop is stopped and
 * how an unhandled message is printed. Each threaded test calls Start and then WaitFor before it
 * looks at results, so the body has ended by then. The exception handler is shared through
 * Application, so the test that sets it also takes it away.
 */
#include "vcl/Thread.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

class TThrower : public vcl::TThread {
protected:
    void Execute() override { throw vcl::Exception("外れた"); }
};

class TCounter : public vcl::TThread {
public:
    std::atomic<int> rounds{0};

protected:
    void Execute() override {
        while (!Terminated())
            rounds.fetch_add(1);
    }
};

TEST(ThreadTest, ExceptionLeavingTheBodyReachesTheCentralHandlerWithTheThreadAsSender) {
    std::string seen;
    vcl::TObject* sender = nullptr;
    vcl::Application->SetOnException([&](vcl::TObject* s, const std::exception& e) {
        sender = s;
        seen = e.what();
    });
    TThrower t;
    t.Start();
    t.WaitFor();
    // The handler holds references to this test's locals, so it must not outlive them.
    vcl::Application->SetOnException(nullptr);
    EXPECT_EQ(seen, "外れた");
    EXPECT_EQ(sender, &t);
    EXPECT_TRUE(t.Finished());
}

TEST(ThreadTest, TerminateEndsALoopingBody) {
    TCounter t;
    t.Start();
    // This may come before the body has run at all, so rounds can still be 0 and is not checked.
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
}

TEST(ThreadTest, WithoutAHandlerTheMessageGoesToStandardErrorAsOneLine) {
    testing::internal::CaptureStderr();
    vcl::Application->HandleException(nullptr, vcl::Exception("オープンエラー ErrorCode = -1"));
    vcl::Application->HandleException(
        nullptr,
        vcl::Exception("オープンエラー ErrorCode = -1\n/dev/ttyUSB0: 他のプログラムが使用中です"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "オープンエラー ErrorCode = -1\n"
              "オープンエラー ErrorCode = -1 / /dev/ttyUSB0: 他のプログラムが使用中です\n");
}

} // namespace
