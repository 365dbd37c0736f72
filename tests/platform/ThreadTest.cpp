/*
 * Tests lv::Thread's cooperative cancellation through a LambdaThread whose body the test supplies.
 * A kill ends a run only at a yield point or a sleep, and the body's destructors run on the way
 * out. A thread that kills itself stops at once without reaching the unhandled-exception handler,
 * while other exceptions reach that handler on the worker thread. A Thread can start again once a
 * run has ended, and a kill from one run does not reach the next. Outside any Thread, yield points
 * and sleeps do nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "platform/Thread.h"
#include "support/ProcessResources.h"
#include "support/TempDir.h"

namespace lv {
namespace {

using namespace std::chrono_literals;
using test::openDescriptors;

// A Thread whose body is given by the test.
class LambdaThread : public Thread {
public:
    explicit LambdaThread(std::function<void()> body) : m_body(std::move(body)) {}
    ~LambdaThread() override
    {
        // The bodies capture the test's locals by reference, so the run is stopped and joined
        // here, before those locals are destroyed.
        kill();
        wait();
    }

protected:
    void execute() override { m_body(); }

private:
    std::function<void()> m_body;
};

// Waits (generously) until `done` holds; false when it never did.
bool eventually(const std::function<bool()>& done)
{
    // At most 3000 checks 10ms apart, about 30 seconds in all.
    for (int i = 0; i < 3000 && !done(); ++i)
        std::this_thread::sleep_for(10ms);
    // One more check, so a condition that turned true during the last sleep still counts.
    return done();
}

// Restores the default handler when a test ends.
struct HandlerGuard {
    // Runs even when an ASSERT leaves the test early, so a scripted handler never reaches later
    // tests.
    ~HandlerGuard() { Thread::setUnhandledExceptionHandler(nullptr); }
};

TEST(Thread, KilledThreadStopsAtItsNextYieldPointAndClosesItsStreams)
{
    test::TempDir dir;
    // Taken before the worker opens anything; the last check expects the kill's unwinding to have
    // closed both streams' descriptors.
    const std::size_t before = openDescriptors();

    std::promise<void> opened;
    std::promise<void> killed;
    std::atomic<bool> passedYield{false};
    LambdaThread worker([&] {
        int fd1 = ::open((dir / "a").c_str(), O_RDWR | O_CREAT, 0600);
        int fd2 = ::open((dir / "b").c_str(), O_RDWR | O_CREAT, 0600);
        BinaryStream a(fd1, true);
        BinaryStream b(fd2, true);
        opened.set_value();
        killed.get_future().wait();  // no cancellation point until the test has killed us
        Thread::yieldPoint();
        passedYield = true;
    });
    worker.start();
    opened.get_future().wait();
    EXPECT_EQ(openDescriptors(), before + 2);
    EXPECT_TRUE(worker.isRunning());

    worker.kill();
    EXPECT_TRUE(worker.killRequested());
    // The kill is already requested when the body is released, so the next yieldPoint must end the
    // run.
    killed.set_value();
    worker.wait();

    EXPECT_FALSE(worker.isRunning());
    // Still false shows that yieldPoint never returned.
    EXPECT_FALSE(passedYield);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Thread, KillWakesASleepingThread)
{
    std::atomic<bool> asleep{false};
    LambdaThread worker([&] {
        asleep = true;
        Thread::sleepFor(std::chrono::hours(1));
        // Reached only if sleepFor returned normally instead of ending the run.
        ADD_FAILURE() << "slept through the kill";
    });
    worker.start();
    ASSERT_TRUE(eventually([&] { return asleep.load(); }));
    worker.kill();
    EXPECT_TRUE(eventually([&] { return !worker.isRunning(); }));
}

TEST(Thread, ThreadThatKillsItselfStopsAtOnce)
{
    HandlerGuard guard;
    std::atomic<int> handled{0};
    Thread::setUnhandledExceptionHandler([&](std::exception_ptr) { ++handled; });

    std::atomic<bool> afterKill{false};
    // Set before start, so the body can reach its own Thread object to kill it.
    LambdaThread* self = nullptr;
    LambdaThread worker([&] {
        self->kill();
        afterKill = true;
    });
    self = &worker;
    worker.start();
    worker.wait();
    EXPECT_FALSE(afterKill);
    EXPECT_EQ(handled, 0);  // a thread end is no error
}

TEST(Thread, RunsAgainAfterARunHasEnded)
{
    std::atomic<int> runs{0};
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    LambdaThread worker([&] {
        ++runs;
        // Only the first run blocks, so the second start is tried while it is still running; the
        // second run ends at once.
        if (runs == 1)
            gate.wait();
    });
    worker.start();
    EXPECT_THROW(worker.start(), RuntimeException);  // still running
    release.set_value();
    worker.wait();
    worker.start();
    worker.wait();
    EXPECT_EQ(runs, 2);

    // A killed run does not carry its kill over into the next one.
    std::promise<void> killedFirst;
    std::shared_future<void> afterKill = killedFirst.get_future().share();
    std::atomic<int> completed{0};
    LambdaThread killedOnce([&] {
        afterKill.wait();
        Thread::yieldPoint();
        ++completed;
    });
    killedOnce.start();
    // The kill lands before the body passes its gate, so the yieldPoint ends this first run.
    killedOnce.kill();
    killedFirst.set_value();
    killedOnce.wait();
    EXPECT_EQ(completed, 0);
    // This run passes the same yieldPoint and completes, which shows the earlier kill request was
    // cleared.
    killedOnce.start();
    killedOnce.wait();
    EXPECT_EQ(completed, 1);
}

TEST(Thread, OtherExceptionsReachTheHandlerOnTheWorker)
{
    HandlerGuard guard;
    // Carries the message and the handler's thread id back to the test thread.
    std::promise<std::pair<std::string, std::thread::id>> seen;
    Thread::setUnhandledExceptionHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            seen.set_value({e.what(), std::this_thread::get_id()});
        }
    });

    std::thread::id workerId;
    LambdaThread worker([&] {
        workerId = std::this_thread::get_id();
        throw OutOfBoundsException("index 7");
    });
    worker.start();
    // Blocks until the handler has run.
    auto [message, where] = seen.get_future().get();
    worker.wait();
    EXPECT_EQ(message, "index 7");
    // The handler ran on the worker thread, not on the one that started it.
    EXPECT_EQ(where, workerId);
    EXPECT_FALSE(worker.isRunning());
}

TEST(Thread, CancellationPointsOutsideAThreadDoNothing)
{
    // The test's own thread is no Thread, so there is nothing to cancel.
    EXPECT_EQ(Thread::current(), nullptr);
    EXPECT_NO_THROW(Thread::yieldPoint());
    EXPECT_NO_THROW(Thread::sleepFor(1ms));

    Thread* seen = nullptr;
    LambdaThread worker([&] { seen = Thread::current(); });
    worker.kill();  // not running: no effect on the run that follows
    worker.start();
    worker.wait();
    EXPECT_EQ(seen, &worker);
    EXPECT_NO_THROW(worker.wait());  // waiting again returns at once
}

} // namespace
} // namespace lv
