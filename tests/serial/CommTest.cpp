// The component against pseudo-terminals: the data path, the watcher and its events, the
// time-outs, exclusivity and a hang-up.
#include "serial/Comm.h"
#include "tests/line/DeviceLink.h"
#include "tests/line/Termios2Probe.h"
#include "tests/support/CaughtExceptions.h"
#include "tests/support/PtyPair.h"
#include "tests/support/SysCalls.h"
#include "tests/support/Timing.h"
#include "vcl/Forms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using TBytes = std::vector<std::uint8_t>;
using qevw::testsupport::HangFactor;
using qevw::testsupport::ProcessCpuSeconds;
using qevw::testsupport::Seconds;
using qevw::testsupport::WaitUntil;

// What the handlers saw, shared with the test thread.
struct TLog {
    // Guards the fields below, which the watcher's handlers fill while the test thread reads them.
    // It is not recursive, so a function passed to WaitFor or Update must not call either of them
    // again.
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::uint16_t> Sizes;     // OnCommReceive
    std::vector<std::uint16_t> Transmits; // OnCommTransmit
    std::vector<std::uint16_t> Masks;     // OnCommEvent
    std::vector<std::thread::id> Threads;
    std::vector<std::int32_t> Codes; // ECommReadWriteError caught by a handler
    TBytes Received;

    // The predicate runs with Lock held and may read the fields directly. It is tested before the
    // first wait, so something logged earlier is not missed, and a limit of 0 ms is simply a check
    // under the lock.
    template <typename P> bool WaitFor(P pred, std::chrono::milliseconds limit = 3s) {
        std::unique_lock<std::mutex> lock(Lock);
        return Changed.wait_for(lock, limit, [&] { return pred(*this); });
    }
    template <typename F> void Update(F f) {
        {
            std::lock_guard<std::mutex> lock(Lock);
            f(*this);
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a
        // mutex that is still held.
        Changed.notify_all();
    }
};

class TTestComm : public TComm {
public:
    using TComm::Device;
    using TComm::TComm;
    // The watcher calls our override: it must end before this part of the object does.
    ~TTestComm() override { Close(); }
    // Counted on the watcher's thread and read by the test, and kept apart from TLog so that it
    // works without an OnCommEvent handler.
    std::atomic<int> CommEvents{0};

protected:
    // Calls the base version as well: a test that has set OnCommEvent still gets its handler
    // called.
    void DoCommEvent() override {
        CommEvents.fetch_add(1);
        TComm::DoCommEvent();
    }
};

class CommTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pty.Ok());
        // A new component has port 1, so mapping that port to the pty is enough for Open to find
        // it.
        Comm = std::make_unique<TTestComm>(nullptr);
        MapPort(1, Pty.SlavePath);
    }
    // The watcher's handlers reach the component through Comm: it ends before Comm lets go.
    void TearDown() override {
        // Comm is null if SetUp stopped at its first assertion, since TearDown runs then too.
        // Otherwise Close has to come before reset, because reset clears the pointer before it
        // runs the destructor, and a handler still running would call through null.
        if (Comm)
            Comm->Close();
        Comm.reset();
    }
    void MapPort(int port, const std::string& path) {
        Paths[port] = path;
        // The map is looked up when the component asks, not copied here, so ports added later are
        // found as well. A port without an entry gets a name that does not exist, so a wrong port
        // number fails to open instead of reaching some real device.
        Comm->SetDeviceMap([this](int p) -> std::optional<std::string> {
            auto it = Paths.find(p);
            if (it == Paths.end())
                return "/dev/qevw-no-such-device";
            return it->second;
        });
    }
    // A receive handler that reads what the event announces.
    void ReadOnReceive() {
        // The Read is done before the log is locked, so a test thread waiting in WaitFor is not
        // held up by it. If the Read raises, nothing is logged, and the hang-up tests rely on that
        // when they expect Sizes to stay empty.
        Comm->SetOnCommReceive([this](vcl::TObject*, std::uint16_t size) {
            TBytes buf(size);
            const int n = Comm->Read(buf.data(), size);
            Log.Update([&](TLog& l) {
                l.Sizes.push_back(size);
                l.Threads.push_back(std::this_thread::get_id());
                l.Received.insert(l.Received.end(), buf.begin(), buf.begin() + n);
            });
        });
    }
    // Open returns without waiting for the watcher to reach its wait. Tests that must interrupt
    // that wait, or want several bytes to arrive as one event, call this first.
    bool WaitForWatcherWaiting() {
        return WaitUntil([this] { return Comm->Device().Waiting(); });
    }

    // Log and Caught are declared after Comm and so are destroyed before it. That works because
    // TearDown has already ended the watcher, which writes to both.
    TPtyPair Pty;
    std::map<int, std::string> Paths;
    std::unique_ptr<TTestComm> Comm;
    TLog Log;
    TCaughtExceptions Caught; // the central handler
};

TEST_F(CommTest, OpenAndCloseChangeTheState) {
    Comm->Open();
    EXPECT_GE(Comm->Handle(), 0);
    EXPECT_TRUE(Comm->Active());
    ASSERT_NE(Comm->Watcher(), nullptr);
    // Kept to show that a second Open leaves the port alone: a port opened anew would normally get
    // a different descriptor.
    const int handle = Comm->Handle();
    Comm->Open(); // nothing on an open port
    EXPECT_EQ(Comm->Handle(), handle);
    Comm->Close();
    EXPECT_EQ(Comm->Handle(), -1);
    EXPECT_FALSE(Comm->Active());
    EXPECT_EQ(Comm->Watcher(), nullptr);
    Comm->Close(); // nothing on a closed port
    Comm->Open();  // and again, as often as wanted
    EXPECT_GE(Comm->Handle(), 0);
}

TEST_F(CommTest, OpenFailuresRaiseOpenErrorAndLeaveTheComponentClosed) {
    TPtyPair other;
    ASSERT_TRUE(other.Ok());
    // A plain open plus flock plays the part of another program. The lock belongs to this open
    // file description, so it conflicts with the component even inside one process.
    const int locked = ::open(other.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(flock(locked, LOCK_EX | LOCK_NB), 0);
    // The fixture's pty is held by a second component for the whole loop, which gives the Busy row
    // its cause. The port 0 row maps the same path, yet must fail as NoDevice.
    TTestComm first(nullptr);
    first.SetDeviceMap([&](int) { return std::optional<std::string>(Pty.SlavePath); });
    first.Open();

    using line::TLineErrorKind;
    const struct {
        const char* name;
        std::uint8_t port;
        std::string path;
        TLineErrorKind kind;
        int error;
        std::string reason; // the message's second line: the system's words
    } rows[] = {
        {"missing device", 1, "/dev/qevw-no-such-device", TLineErrorKind::NotFound, ENOENT,
         "/dev/qevw-no-such-device: No such file or directory"},
        {"open in another component", 1, Pty.SlavePath, TLineErrorKind::Busy, EBUSY,
         Pty.SlavePath + ": Device or resource busy"},
        {"locked by a plain open", 1, other.SlavePath, TLineErrorKind::Busy, EBUSY,
         other.SlavePath + ": Device or resource busy"},
        {"not a terminal", 1, "/dev/null", TLineErrorKind::Other, ENOTTY,
         "/dev/null: Inappropriate ioctl for device"},
        {"port 0", 0, Pty.SlavePath, TLineErrorKind::NoDevice, 0, "COM0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one component, so each of them also shows that the failure before it left
        // the component in a state from which Open can be tried again.
        MapPort(row.port, row.path);
        Comm->SetPort(row.port);
        try {
            Comm->Open();
            ADD_FAILURE() << "opened";
        } catch (const ECommOpenError& e) {
            // The first line carries the same code, -1, for every cause. What tells the causes
            // apart is the second line and the Failure fields.
            EXPECT_EQ(e.Message(), "オープンエラー ErrorCode = -1\n" + row.reason);
            EXPECT_EQ(e.ErrorCode, -1);
            EXPECT_EQ(e.Failure.Kind, row.kind);
            EXPECT_EQ(e.Failure.SystemError, row.error);
            EXPECT_EQ(e.Line, line::TLineKind::Terminal);
            EXPECT_EQ(e.Port, row.port);
        }
        EXPECT_EQ(Comm->Handle(), -1);
        EXPECT_FALSE(Comm->Active());
        EXPECT_EQ(Comm->Watcher(), nullptr);
    }
    ::close(locked);
}

TEST_F(CommTest, EachOpenTakesItsLineDeviceFromTheFactoryForThePath) {
    std::vector<std::string> asked;
    bool give = true;
    // Records each path it is asked for. The list at the end has two equal entries, one for each
    // Open, which shows that no device is kept from the first Open for the second.
    Comm->SetDeviceFactory([&](const std::string& path) -> std::unique_ptr<line::TLineDevice> {
        asked.push_back(path);
        return give ? line::MakeLineDevice(path) : nullptr;
    });
    ReadOnReceive();
    Comm->Open();
    ASSERT_TRUE(Pty.Send({0x21}));
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return l.Received == TBytes{0x21}; }));
    Comm->Close();
    give = false;
    try {
        Comm->Open();
        ADD_FAILURE() << "opened without a device";
    } catch (const ECommOpenError& e) {
        // Without a device there is no system error to quote, so the second line is the bare path,
        // and the kind is BadName.
        EXPECT_EQ(e.Message(), "オープンエラー ErrorCode = -1\n" + Pty.SlavePath);
        EXPECT_EQ(e.Failure.Kind, line::TLineErrorKind::BadName);
    }
    EXPECT_EQ(Comm->Handle(), -1);
    EXPECT_EQ(asked, (std::vector<std::string>{Pty.SlavePath, Pty.SlavePath}));
}

TEST_F(CommTest, OpenRefusedByPermissionsSaysSoWithTheGroupHint) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens whatever the permissions say";
    // A terminal we may not open: our own pty slave with every permission taken away.
    ASSERT_EQ(::chmod(Pty.SlavePath.c_str(), 0), 0);
    try {
        Comm->Open();
        ADD_FAILURE() << "opened";
    } catch (const ECommOpenError& e) {
        EXPECT_EQ(e.Message(),
                  "オープンエラー ErrorCode = -1\n" + Pty.SlavePath + ": Permission denied");
        EXPECT_EQ(e.Failure.Kind, line::TLineErrorKind::Permission);
        EXPECT_EQ(e.Failure.SystemError, EACCES);
    }
    EXPECT_EQ(Comm->Handle(), -1);
}

TEST_F(CommTest, ReadAndWriteOnAClosedPortRaise) {
    std::uint8_t b = 0;
    const struct {
        const char* name;
        std::function<void()> call;
    } rows[] = {{"Read", [&] { Comm->Read(&b, 1); }}, {"Write", [&] { Comm->Write(&b, 1); }}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // ECommReadWriteError derives from ECommError, so it has to be caught first. In the other
        // order the general clause would take it and the wrong class would go unnoticed.
        try {
            row.call();
            ADD_FAILURE() << "no exception";
        } catch (const ECommReadWriteError&) {
            ADD_FAILURE() << "wrong class";
        } catch (const ECommError& e) {
            EXPECT_EQ(e.Message(), "通信が開始されていない。");
        }
    }
}

TEST_F(CommTest, ExactRateReadsBackOnTheSlave) {
    // 51200 is not one of the standard termios rates, so reading it back shows that the exact
    // number reached the driver and not the nearest listed one.
    Comm->SetBaudRate(51200);
    Comm->Open();
    EXPECT_EQ(ProbeSpeed(Comm->Handle()), 51200u);
    Comm->SetBaudRate(1200); // applied
    EXPECT_EQ(ProbeSpeed(Comm->Handle()), 1200u);
    // While BaudRate is 1200 the user-defined rate is stored but not used. Assigning -1 afterwards
    // makes it the rate in force, and the port changes from 1200 to 2400.
    Comm->SetBaudRateUserDefined(2400); // stored
    EXPECT_EQ(ProbeSpeed(Comm->Handle()), 1200u);
    Comm->SetBaudRate(-1);
    EXPECT_EQ(ProbeSpeed(Comm->Handle()), 2400u);
}

TEST_F(CommTest, AppliedSettingsReachTheOpenPortAndRefusedOnesLeaveIt) {
    Comm->SetFlowControls({});
    Comm->Open();
    termios t{};
    ASSERT_EQ(tcgetattr(Comm->Handle(), &t), 0);
    EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);

    Comm->SetFlowControls({cfcRtsCts, cfcXonXoff});
    Comm->SetStopBits(csb2);
    ASSERT_EQ(tcgetattr(Comm->Handle(), &t), 0);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), IXON | IXOFF);

    // Refused: nothing reported, the port keeps its settings, the property the new value.
    const termios before = t;
    // These three are the values the mapping refuses in CommSettingsTest. None of the assignments
    // raises, so a caller who needs to know must compare the property with the port.
    Comm->SetStopBits(csb15);
    Comm->SetFlowControls({cfcDtrDsr});
    Comm->SetByteSize(cbs4);
    EXPECT_EQ(Comm->StopBits(), csb15);
    EXPECT_EQ(Comm->FlowControls(), TCommFlowControls{cfcDtrDsr});
    ASSERT_EQ(tcgetattr(Comm->Handle(), &t), 0);
    EXPECT_EQ(t.c_cflag, before.c_cflag);
    EXPECT_EQ(t.c_iflag, before.c_iflag);
}

TEST_F(CommTest, PortAssignedWhileOpenWaitsForTheNextOpen) {
    TPtyPair second;
    ASSERT_TRUE(second.Ok());
    MapPort(2, second.SlavePath);
    ReadOnReceive();
    Comm->Open();
    const int handle = Comm->Handle();
    // The new number is kept for later. The open handle, the watcher and the incoming data stay
    // with the first pty until Close and the next Open.
    Comm->SetPort(2);
    EXPECT_EQ(Comm->Handle(), handle);
    ASSERT_TRUE(Pty.Send({0x31}));
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return l.Received == TBytes{0x31}; }))
        << "still the first port";

    Comm->Close();
    Comm->Open();
    ASSERT_TRUE(second.Send({0x32}));
    EXPECT_TRUE(Log.WaitFor([](TLog& l) { return l.Received == TBytes{0x31, 0x32}; }));
    EXPECT_EQ(Comm->DevicePath(), second.SlavePath);
}

TEST_F(CommTest, RawModeBothWays) {
    ReadOnReceive();
    Comm->Open();
    // Bytes that a terminal outside raw mode would change or act on: line feed and carriage return
    // could be translated, 0x03 could raise an interrupt, 0x7F could erase, and 0x80 and 0xFF need
    // the eighth bit.
    const TBytes bytes = {0x0A, 0xFF, 0x0D, 0x0A, 0x03, 0x00, 0x7F, 0x80};
    ASSERT_TRUE(Pty.Send(bytes));
    EXPECT_TRUE(Log.WaitFor([&](TLog& l) { return l.Received.size() >= bytes.size(); }));
    EXPECT_EQ(Log.Received, bytes);
    Comm->Write(bytes.data(), static_cast<int>(bytes.size()));
    // Asks for one byte more than was written. A carriage return added before a line feed would
    // then show up as an extra byte instead of being cut off at the expected length.
    EXPECT_EQ(Pty.Receive(bytes.size() + 1, 300ms), bytes);
}

TEST_F(CommTest, ReceiveIsRaisedOnTheWatcherWithTheBytesWaiting) {
    ReadOnReceive();
    Comm->Open();
    const TBytes bytes = {1, 2, 3, 4, 5};
    ASSERT_TRUE(Pty.Send(bytes));
    ASSERT_TRUE(Log.WaitFor([&](TLog& l) { return l.Received.size() >= bytes.size(); }));
    std::lock_guard<std::mutex> lock(Log.Lock);
    EXPECT_EQ(Log.Received, bytes) << "each Size was there to read at once";
    std::size_t total = 0;
    // The driver may hand five bytes over in more than one part, so the test does not fix the
    // number of events. It requires that no Size is 0 and that they add up to 5.
    for (std::size_t i = 0; i < Log.Sizes.size(); ++i) {
        EXPECT_GT(Log.Sizes[i], 0);
        total += Log.Sizes[i];
        EXPECT_NE(Log.Threads[i], std::this_thread::get_id());
        EXPECT_EQ(Log.Threads[i], Comm->Watcher()->ThreadID());
    }
    EXPECT_EQ(total, bytes.size());
}

TEST_F(CommTest, ArrivalReadByTheHandlerCallsNoHandler) {
    // The handler waits for a second byte, which arrives while it runs: the wait that
    // follows reports it with nothing left to read, and no handler is called for it.
    std::atomic<bool> inHandler{false};
    Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t size) {
        bool first = false;
        // exchange returns the old value, so first is true in the first call alone. Setting the
        // flag inside Update wakes the test thread, which sends the second byte only after that.
        Log.Update([&](TLog&) { first = !inHandler.exchange(true); });
        TBytes buf(2);
        // The first call is told Size 1 but reads 2, and so takes 0x42 itself. The next call must
        // therefore be the one for 0x43, which leaves Sizes as {1, 1}; an event for 0x42 would
        // have added an entry.
        const int n = Comm->Read(buf.data(), first ? 2 : size);
        Log.Update([&](TLog& l) {
            l.Sizes.push_back(size);
            l.Received.insert(l.Received.end(), buf.begin(), buf.begin() + n);
        });
    });
    Comm->Open();
    ASSERT_TRUE(Pty.Send({0x41}));
    ASSERT_TRUE(Log.WaitFor([&](TLog&) { return inHandler.load(); }));
    ASSERT_TRUE(Pty.Send({0x42}));
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return l.Received.size() == 2; }));
    ASSERT_TRUE(Pty.Send({0x43}));
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return l.Received.size() == 3; }));
    std::lock_guard<std::mutex> lock(Log.Lock);
    EXPECT_EQ(Log.Sizes, (std::vector<std::uint16_t>{1, 1}));
    EXPECT_EQ(Log.Received, (TBytes{0x41, 0x42, 0x43}));
}

TEST_F(CommTest, WriteUpToOutQueueSizeAndNotOneMore) {
    Comm->Open();
    TBytes data(Comm->OutQueueSize());
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    TBytes got;
    // Reads alongside the Write, so the test does not depend on the pty being able to hold all
    // 4096 bytes at once.
    std::thread reader([&] { got = Pty.Receive(data.size()); });
    Comm->Write(data.data(), static_cast<int>(data.size()));
    reader.join();
    EXPECT_EQ(got, data);

    // One byte over the default queue size, 4097. The length check has to refuse the whole block;
    // sending the first 4096 bytes would show up below as 0xEE.
    TBytes tooLong(Comm->OutQueueSize() + 1u, 0xEE);
    try {
        Comm->Write(tooLong.data(), static_cast<int>(tooLong.size()));
        ADD_FAILURE() << "accepted";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Message(), "送信データ長が長すぎる。");
    }
    const std::uint8_t marker = 0x5A;
    Comm->Write(&marker, 1);
    // Asks for two bytes although one is due, so anything left over from the refused block would
    // appear before or after the marker.
    EXPECT_EQ(Pty.Receive(2, 300ms), TBytes{0x5A}) << "nothing of the refused write was sent";
}

TEST_F(CommTest, ReadOfOneByteTimesOutAfterASecond) {
    Comm->Open();
    std::uint8_t buf[1] = {0xA5};
    const auto t0 = TClock::now();
    int n = -1;
    // A time-out is an ordinary result, 0 bytes, and not an exception. The buffer keeps its 0xA5,
    // so the caller must go by the count and not by the contents.
    EXPECT_NO_THROW(n = Comm->Read(buf, 1));
    const double took = Seconds(TClock::now() - t0);
    EXPECT_EQ(n, 0);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 1.0 * HangFactor);
    EXPECT_EQ(buf[0], 0xA5);
}

// A read of many bytes gives up a second after the last byte that came, as a read of each
// byte in turn would: bytes that keep coming, slower than the whole read, still all arrive.
// The read after one cut short so finds the line silent already and ends at once, unless
// something was sent since, which the far end may answer.
TEST_F(CommTest, ReadOfManyBytesEndsASecondAfterTheLastByteThatCame) {
    Comm->Open();
    std::atomic<std::int64_t> lastSent{0}; // the far end's clock, in ns since its epoch
    std::thread far([&] {
        // The gaps of 0.4 s are shorter than the one-second limit, but the five together take 2 s.
        // A limit on the whole Read would cut it off after two bytes, at 0.4 and 0.8 s.
        for (std::uint8_t b = 1; b <= 5; ++b) {
            std::this_thread::sleep_for(400ms); // the far end's pace: 2 s for the five
            ASSERT_TRUE(Pty.Send({b}));
            lastSent.store(TClock::now().time_since_epoch().count());
        }
    });
    std::uint8_t buf[10] = {};
    int n = -1;
    EXPECT_NO_THROW(n = Comm->Read(buf, 10));
    const auto end = TClock::now();
    far.join();
    EXPECT_EQ(n, 5);
    EXPECT_EQ(TBytes(buf, buf + 5), (TBytes{1, 2, 3, 4, 5}));
    // Measured from the far end's last send, not from the start of the Read. lastSent holds the
    // clock's raw tick count, so it is turned back into a time point of the same clock here.
    const double after = Seconds(end - TClock::time_point(TClock::duration(lastSent.load())));
    // Below the next wrong answer, a second more (one per missing byte).
    EXPECT_GE(after, 0.9);
    EXPECT_LT(after, 1.9);

    auto t0 = TClock::now();
    EXPECT_EQ(Comm->Read(buf, 5), 0);
    // Half the second it would wait again: "at once" on a busy machine too, as below.
    EXPECT_LT(Seconds(TClock::now() - t0), 0.5) << "the second of silence has passed already";
    // Sent since: the answer gets its whole second again.
    const std::uint8_t request = 0x44;
    Comm->Write(&request, 1);
    t0 = TClock::now();
    EXPECT_EQ(Comm->Read(buf, 1), 0);
    EXPECT_GE(Seconds(TClock::now() - t0), 0.9);
}

TEST_F(CommTest, CloseDuringAWaitEndsTheWatcherPromptlyThroughOneCommEvent) {
    Comm->SetOnCommEvent([this](vcl::TObject* sender, TCommEventMask mask) {
        EXPECT_EQ(sender, Comm.get());
        Log.Update([&](TLog& l) { l.Masks.push_back(mask.ToBits()); });
    });
    Comm->Open();
    // Without this, Close could come before the watcher has begun to wait, and the test would not
    // exercise waking it.
    ASSERT_TRUE(WaitForWatcherWaiting());
    const auto t0 = TClock::now();
    Comm->Close();
    EXPECT_LT(Seconds(TClock::now() - t0), 0.5);
    EXPECT_EQ(Comm->CommEvents.load(), 1);
    std::lock_guard<std::mutex> lock(Log.Lock);
    EXPECT_EQ(Log.Masks, std::vector<std::uint16_t>{0}) << "a mask change reports no events";
}

TEST_F(CommTest, TransmitEventsOnlyOnceTheMaskIsAssignedWhileOpen) {
    ReadOnReceive();
    Comm->SetOnCommTransmit([this](vcl::TObject*, std::uint16_t size) {
        Log.Update([&](TLog& l) { l.Transmits.push_back(size); });
    });
    // Assigned before Open, so it is stored in the property but does not take effect on the port.
    // The same assignment is repeated further down with the port open, and that one counts.
    Comm->SetEventMask({evRxchar, evTxempty});
    Comm->Open();
    // After Open the port reports received characters only.
    const std::uint8_t b = 0x10;
    Comm->Write(&b, 1);
    ASSERT_EQ(Pty.Receive(1), TBytes{0x10});
    // The answer gives the watcher an event to serve after the byte went out. Once it has been
    // logged, a transmit event for that byte would have had its chance to appear.
    ASSERT_TRUE(Pty.Send({0x20}));
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return !l.Received.empty(); }));
    EXPECT_TRUE(Log.WaitFor([](TLog& l) { return l.Transmits.empty(); }, 0ms));

    Comm->SetEventMask({evRxchar, evTxempty});
    Comm->Write(&b, 1);
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return !l.Transmits.empty(); }));
    std::lock_guard<std::mutex> lock(Log.Lock);
    EXPECT_EQ(Log.Transmits, std::vector<std::uint16_t>{0});
}

TEST_F(CommTest, HandlerThatRaisesReachesTheCentralHandlerAndLaterEventsAreServed) {
    std::atomic<int> calls{0};
    Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t size) {
        TBytes buf(size);
        Comm->Read(buf.data(), size);
        // The byte is read before the exception is thrown, so it does not stay waiting: the next
        // call finds just 0x02.
        if (calls.fetch_add(1) == 0)
            throw vcl::Exception("ハンドラの失敗");
        Log.Update([&](TLog& l) { l.Received.insert(l.Received.end(), buf.begin(), buf.end()); });
    });
    Comm->Open();
    ASSERT_TRUE(Pty.Send({0x01}));
    ASSERT_TRUE(Caught.WaitFor(1));
    ASSERT_TRUE(Pty.Send({0x02}));
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return !l.Received.empty(); }));
    std::lock_guard<std::mutex> lock(Log.Lock);
    EXPECT_EQ(Caught.Messages(), std::vector<std::string>{"ハンドラの失敗"});
    // The exception is reported with the watcher as its sender, not the component, so a central
    // handler can tell where it was raised.
    EXPECT_EQ(Caught.Senders(), std::vector<vcl::TObject*>{Comm->Watcher()});
    EXPECT_EQ(Log.Received, TBytes{0x02});
}

TEST_F(CommTest, BytesHeldByAHandlerThatRaisesLeaveWhenItEnds) {
    Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t size) {
        TBytes buf(size);
        Comm->Read(buf.data(), size);
        const std::uint8_t reply[2] = {0x77, 0x78};
        // This Write succeeds while the bytes are still held back. The exception then leaves the
        // handler without another Read or Write, so only the end of the handler can send them.
        Comm->Write(reply, 2);
        throw vcl::Exception("ハンドラの失敗");
    });
    Comm->Open();
    ASSERT_TRUE(Pty.Send({0x01}));
    EXPECT_EQ(Pty.Receive(2, 2s), (TBytes{0x77, 0x78})) << "not kept for the next command";
    ASSERT_TRUE(Caught.WaitFor(1));
    std::lock_guard<std::mutex> lock(Log.Lock);
    EXPECT_EQ(Caught.Messages(), std::vector<std::string>{"ハンドラの失敗"});
}

// The far end has stopped the line (XOFF), so the held byte cannot leave: the Read still
// ends a second after it began, not a second after the send gave up.
TEST_F(CommTest, ReadEndsASecondAfterItBeganWhenHeldBytesCannotLeave) {
    std::atomic<double> took{-1};
    Comm->SetFlowControls({cfcXonXoff});
    Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t size) {
        TBytes buf(size);
        Comm->Read(buf.data(), size);
        const std::uint8_t b = 0x77;
        Comm->Write(&b, 1);
        // Taken before the Read, which first tries to send the held byte. The time spent on that
        // attempt has to come out of the Read's own second: added on top, the two would make about
        // 2 s.
        const auto t0 = TClock::now();
        std::uint8_t answer = 0;
        Comm->Read(&answer, 1);
        took.store(Seconds(TClock::now() - t0));
    });
    Comm->Open();
    // With XON/XOFF chosen the terminal takes 0x13 for itself and stops the output, so the handler
    // is called for 0x01 alone. No XON follows, which keeps the reply stuck.
    ASSERT_TRUE(Pty.Send({0x13,    // XOFF
                          0x01})); // the request
    ASSERT_TRUE(WaitUntil([&] { return took.load() >= 0; }, 5s));
    EXPECT_GE(took.load(), 0.9);
    EXPECT_LT(took.load(), 1.9); // a second after the send gave up would be two
}

// The window thread assigns the event mask and the output-queue size while the watcher
// serves requests and reads both (ThreadSanitizer tells a race here).
TEST_F(CommTest, SettingsAssignedWhileTheWatcherServesDoNotRace) {
    Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t size) {
        TBytes buf(size);
        const int n = Comm->Read(buf.data(), size);
        if (n > 0)
            Comm->Write(buf.data(), n);
    });
    Comm->SetOnCommEvent([&](vcl::TObject*, TCommEventMask mask) {
        Log.Update([&](TLog& l) { l.Masks.push_back(mask.ToBits()); });
    });
    Comm->Open();
    TBytes sent, echoed;
    // This thread alone touches sent and echoed until it is joined, so they need no lock. Waiting
    // for each echo before the next byte keeps the watcher serving while the settings change.
    std::thread far([&] {
        for (int i = 0; i < 100; ++i) {
            const auto b = static_cast<std::uint8_t>(i);
            sent.push_back(b);
            if (!Pty.Send({b}))
                break;
            const TBytes got = Pty.Receive(1);
            echoed.insert(echoed.end(), got.begin(), got.end());
        }
    });
    for (int i = 0; i < 100; ++i) {
        // Alternates between two masks, and the queue size between 4096 and 4095, so that each
        // assignment changes the value. Both masks contain evRxchar, and the one-byte echoes fit
        // either queue, so no byte may be lost.
        Comm->SetEventMask(i % 2 != 0 ? TCommEventMask{evRxchar} : TCommEventMask{evRxchar, evCts});
        Comm->SetOutQueueSize(static_cast<std::uint16_t>(4096 - i % 2));
        std::this_thread::yield();
    }
    far.join();
    EXPECT_EQ(echoed, sent);
}

TEST_F(CommTest, HangUpIsReportedOnceAndTheWatcherDoesNotSpin) {
    TDeviceLink link; // the watcher tries the name again: it must not find another pty
    ASSERT_TRUE(link.Point(Pty.SlavePath));
    MapPort(1, link.Path());
    ReadOnReceive();
    Comm->Open();
    ASSERT_TRUE(WaitForWatcherWaiting());
    Pty.CloseMaster(); // as an unplugged adapter
    link.Remove();
    ASSERT_TRUE(Caught.WaitFor(1));

    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(1s); // the window in which a spinning watcher would show
    // Processor time, not elapsed time: a watcher that polled the dead descriptor in a loop would
    // use most of the second, while one that sleeps between attempts stays far below 0.05 s.
    EXPECT_LT(ProcessCpuSeconds() - cpu0, 0.05);
    {
        std::lock_guard<std::mutex> lock(Log.Lock);
        EXPECT_EQ(Caught.Messages(), std::vector<std::string>{"入出力エラー ErrorCode = 1024"});
        EXPECT_TRUE(Log.Sizes.empty());
    }
    std::uint8_t b = 0;
    // The loss was already reported once through the central handler. Calls made afterwards raise
    // in their own caller and add no further report.
    EXPECT_THROW(Comm->Write(&b, 1), ECommReadWriteError);
    EXPECT_THROW(Comm->Read(&b, 1), ECommReadWriteError);

    const auto t0 = TClock::now();
    Comm->Close();
    EXPECT_LT(Seconds(TClock::now() - t0), 0.5);
    EXPECT_EQ(Comm->Handle(), -1);
}

TEST_F(CommTest, HangUpDuringAHandlersReadIsReportedOnceAtOnce) {
    TDeviceLink link;
    ASSERT_TRUE(link.Point(Pty.SlavePath));
    MapPort(1, link.Path());
    std::atomic<bool> inHandler{false};
    Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t) {
        Log.Update([&](TLog&) { inHandler.store(true); });
        std::uint8_t buf[2];
        Comm->Read(buf, 1);
        Comm->Read(buf + 1, 1); // the second byte never comes: the line hangs up
        // Reached only if the second Read returned normally. Sizes therefore stays empty when the
        // hang-up raised, as the last check expects.
        Log.Update([](TLog& l) { l.Sizes.push_back(0); });
    });
    Comm->Open();
    ASSERT_TRUE(Pty.Send({0x01}));
    ASSERT_TRUE(Log.WaitFor([&](TLog&) { return inHandler.load(); }));
    const auto t0 = TClock::now();
    Pty.CloseMaster();
    link.Remove();
    ASSERT_TRUE(Caught.WaitFor(1));
    // Half a second is less than the Read's own one-second limit, so a Read that merely timed out
    // would be too late to pass.
    EXPECT_LT(Seconds(TClock::now() - t0), 0.5) << "told when it happens, not at Close";
    Comm->Close();
    std::lock_guard<std::mutex> lock(Log.Lock);
    EXPECT_EQ(Caught.Messages(), std::vector<std::string>{"入出力エラー ErrorCode = 1024"});
    EXPECT_TRUE(Log.Sizes.empty()) << "the handler's Read raised";
}

TEST_F(CommTest, UnpluggedDeviceIsLetGoToldOnceAndOpenedAgainWhenItIsBack) {
    TDeviceLink link; // the stable name the settings give
    ASSERT_TRUE(link.Point(Pty.SlavePath));
    MapPort(1, link.Path());
    ReadOnReceive();
    std::atomic<int> restored{0};
    Comm->SetOnCommRestored([&](vcl::TObject* sender) {
        EXPECT_EQ(sender, Comm.get());
        Log.Update([&](TLog&) { restored.fetch_add(1); });
    });
    Comm->SetBaudRate(51200);
    Comm->SetFlowControls({});
    Comm->Open();
    const int handle = Comm->Handle();
    ASSERT_TRUE(Pty.Send({0x31}));
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return l.Received == TBytes{0x31}; }));

    Pty.CloseMaster(); // unplugged
    link.Remove();
    ASSERT_TRUE(Caught.WaitFor(1));
    // The descriptor number stays in use but now leads to /dev/null. The pty is released that way,
    // while Handle() keeps a number that nothing else in the process can be given.
    EXPECT_TRUE(WaitUntil([&] { return DescriptorTarget(handle) == "/dev/null"; }))
        << "the dead device is let go at once, not at Close";
    EXPECT_TRUE(Comm->DeviceLost());
    // A lost device is not a closed port: Active stays true and the watcher keeps trying the name,
    // until the device returns or Close is called.
    EXPECT_TRUE(Comm->Active());
    EXPECT_EQ(Comm->Handle(), handle);

    // Transfers fail at once while the device is gone.
    std::uint8_t b = 0;
    const auto t0 = TClock::now();
    EXPECT_THROW(Comm->Write(&b, 1), ECommReadWriteError);
    EXPECT_THROW(Comm->Read(&b, 1), ECommReadWriteError);
    EXPECT_LT(Seconds(TClock::now() - t0), 0.5);

    // The window in which a spinning watcher would show; it holds a reopen attempt or two.
    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(ProcessCpuSeconds() - cpu0, 0.05);
    EXPECT_EQ(restored.load(), 0);

    TPtyPair second; // plugged in again, behind the same name
    ASSERT_TRUE(second.Ok());
    ASSERT_TRUE(link.Point(second.SlavePath));
    ASSERT_TRUE(Log.WaitFor([&](TLog&) { return restored.load() == 1; }, 5s));
    EXPECT_FALSE(Comm->DeviceLost());
    EXPECT_EQ(Comm->Handle(), handle);
    // The same number leads to the new pty, so code that kept the handle from before the loss
    // still reaches the device. The speed and raw-mode checks below show that the new terminal was
    // set up again, not merely opened.
    EXPECT_EQ(DescriptorTarget(handle), second.SlavePath);
    EXPECT_EQ(ProbeSpeed(handle), 51200u) << "the settings are applied again";
    ASSERT_TRUE(second.Send({0x0A, 0xFF}));
    EXPECT_TRUE(Log.WaitFor([](TLog& l) {
        return l.Received == TBytes{0x31, 0x0A, 0xFF};
    })) << "raw again, and the receive event comes again";
    const std::uint8_t lf = 0x0A;
    Comm->Write(&lf, 1);
    EXPECT_EQ(second.Receive(2, 300ms), TBytes{0x0A});
    {
        std::lock_guard<std::mutex> lock(Log.Lock);
        EXPECT_EQ(Caught.Messages(), std::vector<std::string>{"入出力エラー ErrorCode = 1024"});
    }

    second.CloseMaster(); // a second loss is told again, once
    link.Remove();
    ASSERT_TRUE(Caught.WaitFor(2));
    EXPECT_TRUE(WaitUntil([&] { return DescriptorTarget(handle) == "/dev/null"; }));
    // Waits for a third message that must not come. Each of the two losses gives one report, and
    // the failed attempts to open the name again give none.
    EXPECT_FALSE(Caught.WaitFor(3, 300ms));
}

// A command that keeps its line busy (a long block transfer, a slow line) does not hold
// Close: its Read or Write ends at the next byte as a time-out would.
TEST_F(CommTest, CloseAbandonsATransferInProgressAtOnce) {
    struct TCase {
        const char* name;
        bool reads; // else the handler writes to a far end that takes nothing
    };
    for (const TCase c : {TCase{"read", true}, TCase{"write", false}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> inHandler{false}, feeding{true};
        std::atomic<int> ended{0};
        Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t) {
            inHandler.store(true);
            std::uint8_t b = 0x55;
            if (c.reads) {
                // The far end sends every 10 ms, so this loop never meets the one-second silence
                // that would end it. Close has to make the Read return something other than 1.
                while (Comm->Read(&b, 1) == 1) {
                }
            } else {
                std::vector<std::uint8_t> block(Comm->OutQueueSize(), 0x55);
                // Nobody reads the far end, so the output fills up and the Writes wait. Close must
                // end the waiting Write and also make Active false, or the loop would start
                // another one.
                while (Comm->Active()) // each Write waits for room, up to its time-out
                    Comm->Write(block.data(), static_cast<int>(block.size()));
            }
            ended.fetch_add(1);
        });
        Comm->Open();
        // The far end sends a byte every 10 ms for up to 20 s: never a time-out.
        std::thread far([&] {
            const auto until = TClock::now() + 20s;
            while (feeding.load() && TClock::now() < until) {
                Pty.Send({0x01});
                std::this_thread::sleep_for(10ms);
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return inHandler.load(); }));
        std::this_thread::sleep_for(50ms); // well inside the transfer
        const auto t0 = TClock::now();
        Comm->Close();
        const double took = Seconds(TClock::now() - t0);
        feeding.store(false);
        far.join();
        EXPECT_LT(took, 0.5);
        // Counted after the loop, so 1 means that the handler was called once and left its loop
        // normally. An exception out of Read or Write would have skipped the count.
        EXPECT_EQ(ended.load(), 1);
        EXPECT_EQ(Comm->Watcher(), nullptr);
        // The next Open serves normally again.
        Comm->SetOnCommReceive({});
        // Opened without a receive handler, so the Reads below, made on the test's own thread, get
        // the bytes. The loop first clears out what the far end had sent before; it ends when a
        // Read finds silence and returns 0.
        Comm->Open();
        std::uint8_t drain[64];
        while (Comm->Read(drain, sizeof drain) > 0) {
        }
        ASSERT_TRUE(Pty.Send({0x42}));
        std::uint8_t got = 0;
        EXPECT_EQ(Comm->Read(&got, 1), 1);
        EXPECT_EQ(got, 0x42);
        Comm->Close();
        // Empties the far end's side of the pty, where the write case leaves blocks of 0x55, so
        // that nothing is carried over.
        while (Pty.Receive(4096, 50ms).size() > 0) {
        }
    }
}

TEST_F(CommTest, CloseWhileTheDeviceIsGoneEndsAtOnce) {
    TDeviceLink link;
    ASSERT_TRUE(link.Point(Pty.SlavePath));
    MapPort(1, link.Path());
    Comm->Open();
    const int handle = Comm->Handle();
    Pty.CloseMaster();
    link.Remove();
    ASSERT_TRUE(Caught.WaitFor(1));
    // Once the descriptor leads to /dev/null the watcher is past the loss and busy with reopening,
    // which is the state that Close must be able to interrupt.
    ASSERT_TRUE(WaitUntil([&] { return DescriptorTarget(handle) == "/dev/null"; }));
    const auto t0 = TClock::now();
    Comm->Close();
    EXPECT_LT(Seconds(TClock::now() - t0), 0.5) << "the reopen wait ends with Close";
    EXPECT_EQ(Comm->Handle(), -1);
    EXPECT_EQ(Comm->Watcher(), nullptr);
    EXPECT_NE(DescriptorTarget(handle), "/dev/null") << "nothing of ours left open";
}

// Writes from a handler may be held back and sent together: the line sees the same bytes.
class CommBatchTest : public CommTest, public testing::WithParamInterface<std::uint16_t> {};

TEST_P(CommBatchTest, ManySmallWritesFromAHandlerReachTheLineByteForByte) {
    const std::uint16_t queue = GetParam(); // also the largest Write
    Comm->SetOutQueueSize(queue);
    TBytes sent;
    for (std::size_t i = 0; sent.size() < 5000; ++i)
        sent.push_back(static_cast<std::uint8_t>(i * 31 + 7));
    std::atomic<int> calls{0};
    std::atomic<bool> done{false}; // the handler is through with our locals
    Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t size) {
        TBytes trigger(size);
        Comm->Read(trigger.data(), size);
        // Later calls must not send the data again. The test also expects the count to be exactly
        // 1, so a second receive event for the same trigger byte would fail it.
        if (calls.fetch_add(1) > 0)
            return;
        std::size_t at = 0;
        // The piece length runs through 1 to 7 and starts over. It is cut to the queue size,
        // because a longer Write is refused, and to what is left at the end: with a queue of 1 all
        // pieces are one byte.
        for (int piece = 1; at < sent.size(); piece = piece % 7 + 1) {
            const std::size_t n = std::min({static_cast<std::size_t>(piece),
                                            static_cast<std::size_t>(queue), sent.size() - at});
            Comm->Write(sent.data() + at, static_cast<int>(n));
            at += n;
        }
        done.store(true);
    });
    Comm->Open();
    ASSERT_TRUE(Pty.Send({0x01}));
    EXPECT_EQ(Pty.Receive(sent.size()), sent);
    EXPECT_TRUE(Pty.Receive(1, 100ms).empty()) << "nothing more";
    // The last bytes can arrive before the handler has returned from its final Write. Waiting for
    // done keeps sent and calls alive until the handler no longer uses them.
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    EXPECT_EQ(calls.load(), 1);
}

// The default size, one that several pieces fill, one equal to the longest piece, and 1, where
// nothing can be gathered.
INSTANTIATE_TEST_SUITE_P(OutQueueSizes, CommBatchTest, testing::Values(4096, 100, 7, 1));

TEST_F(CommTest, RequestAndReplyInOneHandlerGoBackAndForth) {
    // The far end sends each frame only once it has the reply to the one before: the
    // handler's Read must send the held-back reply before it waits.
    constexpr int kFrames = 40;
    std::atomic<int> served{0};
    Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t) {
        // All forty exchanges take place inside one handler call, so the end of the handler cannot
        // be what sends the replies. For v = 5 the reply is 0x25, 0x05, 0xFA.
        for (int i = 0; i < kFrames; ++i) {
            std::uint8_t frame[2] = {};
            if (Comm->Read(frame, 2) != 2)
                return;
            const std::uint8_t reply[3] = {frame[0], frame[1],
                                           static_cast<std::uint8_t>(~frame[1])};
            for (std::uint8_t b : reply)
                Comm->Write(&b, 1); // one byte per call, as the file service writes
            served.fetch_add(1);
        }
    });
    Comm->Open();
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        const auto v = static_cast<std::uint8_t>(i * 5);
        ASSERT_TRUE(Pty.Send({0x25, v}));
        // 500 ms is less than the Read's one-second limit. A reply held back until that Read timed
        // out would arrive too late and fail here.
        ASSERT_EQ(Pty.Receive(3, 500ms), (TBytes{0x25, v, static_cast<std::uint8_t>(~v)}));
    }
    EXPECT_EQ(served.load(), kFrames);
}

TEST_F(CommTest, FrameTakenAheadIsServedWithoutNewBytes) {
    Comm->SetOnCommReceive([this](vcl::TObject*, std::uint16_t size) {
        TBytes frame(3);
        // Takes three bytes although six may be waiting. The second frame may by then be in the
        // component's buffer and no longer in the driver, so the watcher has to look there before
        // it waits for the line.
        const int n = Comm->Read(frame.data(), 3); // one frame, whatever Size says
        Log.Update([&](TLog& l) {
            l.Sizes.push_back(size);
            l.Received.insert(l.Received.end(), frame.begin(), frame.begin() + n);
        });
    });
    Comm->Open();
    ASSERT_TRUE(WaitForWatcherWaiting());
    ASSERT_TRUE(Pty.Send({0x21, 0x01, 0x02, 0x22, 0x03, 0x04})); // two frames in one go
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return l.Received.size() == 6; }))
        << "the second frame waits for no further byte";
    std::lock_guard<std::mutex> lock(Log.Lock);
    EXPECT_EQ(Log.Received, (TBytes{0x21, 0x01, 0x02, 0x22, 0x03, 0x04}));
    // Normally {6, 3}; {3, 3} if the driver handed the write on in two parts.
    ASSERT_EQ(Log.Sizes.size(), 2u);
    EXPECT_TRUE(Log.Sizes[0] == 6 || Log.Sizes[0] == 3) << Log.Sizes[0];
    EXPECT_EQ(Log.Sizes[1], 3) << "Size counts what was taken ahead";
}

TEST_F(CommTest, HandlerThatTakesNothingIsCalledAgainOnlyWhenMoreArrives) {
    std::atomic<bool> take{false};
    Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t size) {
        TBytes buf(size);
        // Until take is set the handler leaves the bytes where they are. Being called again at
        // once for the same bytes would turn the watcher into a busy loop.
        const int n = take.load() ? Comm->Read(buf.data(), size) : 0;
        Log.Update([&](TLog& l) {
            l.Sizes.push_back(size);
            l.Received.insert(l.Received.end(), buf.begin(), buf.begin() + n);
        });
    });
    Comm->Open();
    ASSERT_TRUE(WaitForWatcherWaiting());
    ASSERT_TRUE(Pty.Send({1, 2}));
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return !l.Sizes.empty(); }));
    // Once per arrival (the driver may report one write as two), not over and over.
    EXPECT_FALSE(Log.WaitFor([](TLog& l) { return l.Sizes.size() > 2; }, 300ms));
    take.store(true);
    ASSERT_TRUE(Pty.Send({3}));
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return l.Received.size() == 3; }));
    std::lock_guard<std::mutex> lock(Log.Lock);
    // Two bytes left from the first arrival and the new one: the last Size counts all that can be
    // read, not just what came last.
    EXPECT_EQ(Log.Sizes.back(), 3) << "the bytes left waiting are counted";
    EXPECT_EQ(Log.Received, (TBytes{1, 2, 3}));
}

TEST_F(CommTest, OneByteTransfersMakeAFewSystemCallsNotOneEach) {
    constexpr int kBytes = 200;
    std::atomic<bool> done{false};
    // Plain variables, written by the handler before it stores done and read by the test after it
    // has seen done, so the atomic flag orders the accesses.
    std::uint64_t reads = 0, writes = 0;
    TBytes in;
    Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t) {
        if (done.load())
            return;
        const TSysCalls r0 = TSysCalls::Now(); // the watcher's own calls
        for (int i = 0; i < kBytes; ++i) {
            std::uint8_t b = 0;
            if (Comm->Read(&b, 1) == 1)
                in.push_back(b);
        }
        reads = TSysCalls::Now().Since(r0).Reads;
        const TSysCalls w0 = TSysCalls::Now();
        for (int i = 0; i < kBytes; ++i) {
            const auto b = static_cast<std::uint8_t>(i ^ 0x5A);
            Comm->Write(&b, 1);
        }
        std::uint8_t ack = 0;
        // This Read pushes out whatever is still held. The far end sends its 0x06 only after all
        // 200 bytes have come, so a reply left in the buffer would stall both sides until a
        // time-out.
        Comm->Read(&ack, 1); // waits for the far end, which waits for the bytes
        writes = TSysCalls::Now().Since(w0).Writes;
        done.store(true);
    });
    Comm->Open();
    ASSERT_TRUE(WaitForWatcherWaiting());
    TBytes request(kBytes), reply(kBytes);
    for (int i = 0; i < kBytes; ++i) {
        request[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        reply[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    ASSERT_TRUE(Pty.Send(request));
    ASSERT_EQ(Pty.Receive(reply.size()), reply);
    ASSERT_TRUE(Pty.Send({0x06}));
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    EXPECT_EQ(in, request);
    // A few are allowed instead of exactly one, because the driver may deliver the 200 bytes in
    // more than one part.
    EXPECT_LE(reads, 3u) << kBytes << " one-byte Reads";
    EXPECT_LE(writes, 2u) << kBytes << " one-byte Writes and a Read";
}

TEST_F(CommTest, SettingThatReachesThePortSendsWhatTheHandlerHeldBack) {
    const struct {
        const char* name;
        std::function<void(TComm&)> assign;
    } rows[] = {
        {"BaudRate", [](TComm& c) { c.SetBaudRate(19200); }},
        {"byteSize", [](TComm& c) { c.SetByteSize(cbs8); }},
        {"ParityBits", [](TComm& c) { c.SetParityBits(cpbNone); }},
        {"StopBits", [](TComm& c) { c.SetStopBits(csb2); }},
        {"FlowControls", [](TComm& c) { c.SetFlowControls({}); }},
        {"ReceiveNotifySize", [](TComm& c) { c.SetReceiveNotifySize(1024); }},
        {"SendNotifySize", [](TComm& c) { c.SetSendNotifySize(512); }},
        {"EventMask", [](TComm& c) { c.SetEventMask({evRxchar}); }},
    };
    // Some rows assign the value already in force, such as cbs8 and cpbNone. They must send the
    // held bytes too, so the flush cannot depend on the value having changed.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::mutex lock;
        std::condition_variable seen;
        bool arrived = false;
        Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t size) {
            TBytes trigger(size);
            Comm->Read(trigger.data(), size);
            const std::uint8_t bytes[3] = {0x41, 0x42, 0x43};
            Comm->Write(bytes, 3);
            row.assign(*Comm);
            // Neither returning nor reading: only the assignment can have sent them.
            std::unique_lock<std::mutex> l(lock);
            // The handler waits up to 2 s, longer than the 1 s the far end waits for the bytes.
            // They therefore cannot arrive in time merely because the handler ended.
            seen.wait_for(l, 2s, [&] { return arrived; });
        });
        Comm->Open();
        ASSERT_TRUE(Pty.Send({0x01}));
        EXPECT_EQ(Pty.Receive(3, 1s), (TBytes{0x41, 0x42, 0x43}));
        {
            std::lock_guard<std::mutex> l(lock);
            arrived = true;
        }
        seen.notify_all();
        // Ends the watcher before lock, seen and arrived go out of scope, since the handler refers
        // to all three.
        Comm->Close();
    }
}

TEST_F(CommTest, HeldBackBytesThatCannotGoRaiseFromTheCallThatSendsThem) {
    std::mutex lock;
    std::condition_variable changed;
    bool written = false, hungUp = false;
    Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t size) {
        TBytes trigger(size);
        Comm->Read(trigger.data(), size);
        const std::uint8_t b = 0x77;
        Comm->Write(&b, 1); // held back, so nothing to fail yet
        {
            std::unique_lock<std::mutex> l(lock);
            written = true;
            changed.notify_all();
            // Holds the handler between its Write and its Read until the line is gone, which makes
            // sure that the byte is still held when the hang-up comes.
            changed.wait_for(l, 3s, [&] { return hungUp; });
        }
        try {
            Comm->Read(trigger.data(), 1); // sends the held-back byte first
            // Reached only if the Read did not raise. The entry lets the test's wait end at once
            // in that case, and the check for empty Sizes then fails.
            Log.Update([](TLog& l) { l.Sizes.push_back(0); });
        } catch (const ECommReadWriteError& e) {
            Log.Update([&](TLog& l) { l.Codes.push_back(e.ErrorCode); });
        }
    });
    TDeviceLink link;
    ASSERT_TRUE(link.Point(Pty.SlavePath));
    MapPort(1, link.Path());
    Comm->Open();
    ASSERT_TRUE(Pty.Send({0x01}));
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(changed.wait_for(l, 3s, [&] { return written; }));
    }
    Pty.CloseMaster();
    link.Remove();
    {
        std::lock_guard<std::mutex> l(lock);
        hungUp = true;
    }
    changed.notify_all();
    ASSERT_TRUE(Log.WaitFor([](TLog& l) { return !l.Codes.empty() || !l.Sizes.empty(); }));
    ASSERT_TRUE(Caught.WaitFor(1));
    std::lock_guard<std::mutex> l(Log.Lock);
    EXPECT_EQ(Log.Codes, std::vector<std::int32_t>{line::CE_IOE}) << "the Read raised";
    EXPECT_TRUE(Log.Sizes.empty());
    // The handler caught its own exception, so this message is the watcher's report of the loss.
    // Catching the error in a handler does not hide the loss from the central handler.
    EXPECT_EQ(Caught.Messages(), std::vector<std::string>{"入出力エラー ErrorCode = 1024"});
}

TEST_F(CommTest, DestroyingAnOpenComponentClosesIt) {
    Comm->Open();
    // Destroyed without a Close from the test: the destructor has to stop the watcher and release
    // the device. If the lock were still held, the second component's Open would fail as busy.
    Comm.reset();
    TTestComm again(nullptr);
    again.SetDeviceMap([&](int) { return std::optional<std::string>(Pty.SlavePath); });
    EXPECT_NO_THROW(again.Open()) << "the device was let go";
}

} // namespace
