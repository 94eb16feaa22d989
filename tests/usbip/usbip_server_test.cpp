/*
 * Drives the USB/IP server from the client's side: requests go out over a socket pair, loopback
 * TCP or a unix socket, and the tests check the replies, the trace lines and the reason the
 * connection ended. A Fixture supplies the export setup, whose factory builds and configures a
 * ScriptedCamera on the server's thread. ServedConnection then runs serve() on a thread of its
 * own, while RunningServer does the same for the accepting loop run(). A test has to import the
 * device before it submits or unlinks transfers. The test and server threads share the camera and
 * the TraceLog, each guarded by its own mutex and condition variable. The last tests cover
 * listening addresses and the parsing of the vhci port table.
 */
#include "sim/usbip/usbip_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/sanitizer_build.h"
#include "sim/usbip/camera_descriptors.h"
#include "sim/usbip/usbip_client.h"

namespace qvx::usbip {
namespace {

using namespace std::chrono_literals;

// A camera whose bulk behaviour the test scripts: plans come from a queue (SEND at once when
// it is empty), bytes count up from 0 across reads, and a read can be made to wait inside the
// camera until the test lets it go.
class ScriptedCamera : public CameraFunction {
  public:
    // The test thread's last look at the camera and its deletion on the server's thread are
    // ordered through the socket, which ThreadSanitizer cannot see; the lock shows it.
    ~ScriptedCamera() override { std::lock_guard lock(mutex); }
    bool attach(std::string* error) override {
        // Read without the lock: the flag is set by the fixture's `configure`, which has finished
        // before the server is handed the camera.
        if (fail_attach) {
            *error = "refused by the test";
            return false;
        }
        return true;
    }
    ControlResult vendor_request(const SetupPacket& setup, std::span<const std::uint8_t>) override {
        // The one request this camera knows is 0xB0; any other stalls, which the client sees as
        // URB_EPIPE. The reply is two fixed bytes and then the low bytes of value and index, so
        // value 0x0069 with index 0 gives 61 80 69 00.
        if (setup.request != 0xB0) return ControlResult::stalled();
        return {false,
                {0x61, 0x80, static_cast<std::uint8_t>(setup.value),
                 static_cast<std::uint8_t>(setup.index)}};
    }
    BulkInPlan plan_bulk_in(std::size_t) override {
        std::lock_guard lock(mutex);
        if (plans.empty()) return {};
        // Each call uses up one plan, so a queue holding a single HOLD affects one read and the
        // reads planned after it are sent at once.
        BulkInPlan p = plans.front();
        plans.pop_front();
        return p;
    }
    std::size_t read_bulk_in(std::span<std::uint8_t> out) override {
        std::unique_lock lock(mutex);
        // Raised before the wait, so that wait_in_read() can tell that a read has begun. The wait
        // gives up the mutex, which lets the test thread take it and release the read.
        in_read = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !block_reads; });
        in_read = false;
        // With short_reads half of the space is filled: a 1024-byte read returns 512 bytes.
        const std::size_t n = short_reads ? out.size() / 2 : out.size();
        // The counter is one byte wide and wraps from 255 to 0, so a 512-byte read takes it round
        // twice and leaves it where it started.
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(counter++);
        // Set after the bytes are produced, so this read still returns its data and unplugged()
        // turns true from then on.
        if (unplug_after_read) gone = true;
        return n;
    }
    void bulk_out(std::span<const std::uint8_t> data) override {
        std::lock_guard lock(mutex);
        received.insert(received.end(), data.begin(), data.end());
    }
    bool unplugged() const override {
        std::lock_guard lock(mutex);
        // Two ways to be gone: the flag set by a read, or a deadline that has passed. Without a
        // deadline the flag alone decides.
        return gone || (deadline && std::chrono::steady_clock::now() >= *deadline);
    }
    std::optional<std::chrono::steady_clock::time_point> unplug_deadline() const override {
        std::lock_guard lock(mutex);
        // An empty value means that no timed unplug is planned; otherwise it is the moment from
        // which unplugged() answers true.
        return deadline;
    }
    // Needs block_reads to be set beforehand. Otherwise the read can finish and lower in_read
    // again before this thread looks, and the wait has no time limit.
    void wait_in_read() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return in_read; });
    }
    void release_reads() {
        std::lock_guard lock(mutex);
        // Opens the gate for good: nothing sets block_reads again, so later reads pass without
        // waiting.
        block_reads = false;
        changed.notify_all();
    }

    // Mutable because const methods such as unplugged() lock it too. It is not recursive, so a
    // method that holds it must not call another one that locks.
    mutable std::mutex mutex;
    // Signals in both directions, that a read has started and that reads may go on. Each waiter
    // therefore checks its own condition after waking, and the signal goes to all of them.
    std::condition_variable changed;
    std::deque<BulkInPlan> plans;
    bool block_reads = false;
    bool in_read = false;
    bool short_reads = false;
    bool unplug_after_read = false;
    bool gone = false;
    bool fail_attach = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::uint8_t counter = 0;
    std::vector<std::uint8_t> received;

    std::vector<std::uint8_t> received_bytes() const {
        // The copy is made under the lock, so the caller can compare it while the server's thread
        // goes on appending.
        std::lock_guard lock(mutex);
        return received;
    }
};

// One end of a socket pair served by the server on a thread; the test speaks USB/IP on the
// other. Every read gives up after a few seconds, so a server that answers nothing fails the
// test instead of hanging it.
class ServedConnection {
  public:
    // `server_send_buffer`, when not 0, shrinks the server end's socket buffer, so that a client
    // that reads nothing fills it after a few replies.
    explicit ServedConnection(ExportSetup setup, int server_send_buffer = 0)
        : server_(std::move(setup)) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        client_.reset(fds[0]);
        // Owned from here on, so that it can be moved into the serving thread, which passes it on
        // to serve().
        FileDescriptor server_end(fds[1]);
        if (server_send_buffer != 0) {
            // Done before the serving thread starts, so that the first reply already meets the
            // small buffer.
            EXPECT_EQ(::setsockopt(server_end.get(), SOL_SOCKET, SO_SNDBUF, &server_send_buffer,
                                   sizeof server_send_buffer),
                      0);
        }
        // The lambda is mutable because it moves the descriptor out of its own capture. It uses
        // `this`, so the object must stay in place until the thread has finished, which the
        // destructor waits for.
        served_ = std::async(std::launch::async, [this, fd = std::move(server_end)]() mutable {
            return server_.serve(std::move(fd));
        });
    }
    ~ServedConnection() {
        // Closing comes first: serve() then sees the client leave and can return. Waiting first
        // could block for ever on a server that is itself waiting for this client. The future is
        // no longer valid when end() or end_by_server() has already taken its result.
        client_.reset();
        if (served_.valid()) served_.wait();
    }

    int fd() const { return client_.get(); }
    UsbipServer& server() { return server_; }

    bool readable_within(std::chrono::milliseconds limit) const {
        pollfd p{client_.get(), POLLIN, 0};
        // poll() also reports a hang-up or an error, which were not asked for, so true means bytes
        // or the end of the connection. A time-out gives 0 and a failed call -1, both of which
        // count as not readable.
        return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    }

    DeviceInfo import() {
        std::string error;
        const auto d = request_import(fd(), "1-1", nullptr, &error);
        // A refused import is recorded as a failure but does not stop the test; the caller goes on
        // with a default DeviceInfo.
        EXPECT_TRUE(d) << error;
        return d.value_or(DeviceInfo{});
    }

    void submit(std::uint32_t seqnum, std::uint32_t ep, bool in, std::uint32_t length,
                std::array<std::uint8_t, 8> setup = {}, std::vector<std::uint8_t> data = {},
                std::uint32_t flags = 0) {
        SubmitCommand c;
        // 0x10002 is the device id that the import test expects of the exported device: bus 1 in
        // the upper 16 bits, device 2 in the lower.
        c.basic = {USBIP_CMD_SUBMIT, seqnum, 0x10002, in ? USBIP_DIR_IN : USBIP_DIR_OUT, ep};
        c.transfer_flags = flags;
        c.transfer_buffer_length = length;
        c.setup = setup;
        // Header and data go out together. ASSERT leaves this helper only, so after a failed write
        // the test itself continues and fails at the reply it then misses.
        ASSERT_TRUE(write_all(fd(), encode_header(c), data));
    }
    void control(std::uint32_t seqnum, SetupPacket s) {
        // Direction and length are taken from the setup packet, so the command around it cannot
        // disagree with it. Control transfers go to endpoint 0.
        submit(seqnum, 0, s.is_in(), s.length, s.to_bytes());
    }
    // `seqnum` is the number of the unlink command itself, which its reply carries; `target` is
    // the number of the transfer to cancel.
    void unlink(std::uint32_t seqnum, std::uint32_t target) {
        ASSERT_TRUE(write_all(
            fd(), encode_header(UnlinkCommand{{USBIP_CMD_UNLINK, seqnum, 0x10002, 0, 0}, target})));
    }

    struct Reply {
        UrbHeader header;
        std::vector<std::uint8_t> data;
        std::uint32_t seqnum() const {
            // Both kinds of reply have a basic header, so the number can be read before the test
            // knows which kind it got.
            return std::visit([](const auto& h) { return h.basic.seqnum; }, header);
        }
    };
    // The next reply; nothing when none came within the limit or the connection ended.
    std::optional<Reply> next(std::chrono::milliseconds limit = 5000ms) {
        // The limit applies to the arrival of the first byte; header and data are then read
        // without it.
        if (!readable_within(limit)) return std::nullopt;
        HeaderBytes bytes{};
        if (!read_exact(fd(), bytes)) return std::nullopt;
        auto header = decode_header(bytes);
        if (!header) return std::nullopt;
        Reply r{*header, {}};
        // An OUT reply reports how many bytes were taken, but none follow it. The header does not
        // say which direction it answers, so the test registers such numbers through
        // expect_no_data_for() before it calls next(). Without that, a reply with an actual length
        // of 3 would swallow the first 3 bytes of the header behind it.
        if (const auto* s = std::get_if<SubmitReply>(&r.header);
            s && s->actual_length > 0 && no_data_.count(s->basic.seqnum) == 0) {
            r.data.resize(s->actual_length);
            if (!read_exact(fd(), r.data)) return std::nullopt;
        }
        return r;
    }
    // Seqnums whose replies carry no data even with an actual length (OUT transfers).
    void expect_no_data_for(std::uint32_t seqnum) { no_data_.insert(seqnum); }

    bool closed_within(std::chrono::milliseconds limit) {
        // Replies still waiting also make the socket readable, and recv() then returns 1 instead
        // of 0. A test must therefore take the replies it expects before it asks whether the
        // connection closed.
        if (!readable_within(limit)) return false;
        std::uint8_t b;
        return ::recv(fd(), &b, 1, MSG_DONTWAIT) == 0;
    }
    // Ends the connection from the client's side and returns what serve() made of it. A future
    // gives its result once, so a test calls either this or end_by_server(), and just one time.
    ConnectionEnd end() {
        client_.reset();
        return served_.get();
    }
    // For connections that the server ends by itself: the client's end stays open, and the wait
    // has no limit. Tests that fear a hang ask ended_within() first.
    ConnectionEnd end_by_server() { return served_.get(); }
    // Whether serve() has returned within the limit (a server that never ends fails the test
    // instead of hanging it).
    bool ended_within(std::chrono::milliseconds limit) {
        // Looks at the future without taking its result, so end_by_server() can still be called
        // afterwards.
        return served_.wait_for(limit) == std::future_status::ready;
    }

  private:
    // Declared before `served_` and so destroyed after it, as the thread behind the future works
    // on this server.
    UsbipServer server_;
    FileDescriptor client_;
    std::future<ConnectionEnd> served_;
    std::set<std::uint32_t> no_data_;
};

// Supplies the export setup and gives the test a view of the camera that the server builds from
// it. The factory keeps the fixture's address, so a fixture must be declared before the server
// that uses it and must not move.
struct Fixture {
    // Owned by the server's session; set on the server's thread.
    std::atomic<ScriptedCamera*> camera{nullptr};
    ExportSetup setup(UsbSpeed speed = UsbSpeed::HIGH) {
        ExportSetup s;
        s.speed = speed;
        s.make_camera = [this] {
            auto c = std::make_unique<ScriptedCamera>();
            // `configure` is looked up when the server asks for a camera, not when setup() is
            // called. Its changes are in place before any other method of the camera can run.
            configure(*c);
            // A plain pointer is kept because ownership goes to the server in the next step. It is
            // not cleared when the session ends, so a test may use it only while its import is
            // alive.
            camera.store(c.get());
            return c;
        };
        return s;
    }
    std::function<void(ScriptedCamera&)> configure = [](ScriptedCamera&) {};
};

const SubmitReply& submit_reply(const ServedConnection::Reply& r) {
    // Throws std::bad_variant_access if the reply answers an unlink, which fails the test. The
    // result refers into `r`, so the reply has to outlive it.
    return std::get<SubmitReply>(r.header);
}

// The server's trace lines, for tests that wait for what the server did. Must outlive the
// server whose `trace` it is.
class TraceLog {
  public:
    std::function<void(const std::string&)> sink() {
        // The callback runs on the server's threads and keeps the address of the log.
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    // Lines containing `part`.
    std::size_t count(const std::string& part) const {
        std::lock_guard lock(mutex_);
        return count_locked(part);
    }
    // Waits until a line contains `part` or `done()` holds (`done` must not use the log); false
    // when neither came within the limit (which only a broken server reaches).
    bool wait_for(
        const std::string& part, const std::function<bool()>& done = [] { return false; },
        std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        // The condition is checked before the first sleep, so a line that was logged earlier
        // counts as well. `done` runs with the mutex held, which is why it would deadlock if it
        // used the log.
        return changed_.wait_for(lock, limit, [&] { return count_locked(part) > 0 || done(); });
    }
    // Waits until a line contains `part` or `enough` lines contain `other`.
    bool wait_for_either(const std::string& part, const std::string& other, std::size_t enough,
                         std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        // Offers a second way out, so that a server which handles everything without logging
        // `part` ends the wait at once instead of at the limit.
        return changed_.wait_for(
            lock, limit, [&] { return count_locked(part) > 0 || count_locked(other) >= enough; });
    }
    // Wakes the waiters when no line was added, so that wait_for() evaluates `done()` again.
    // RunningServer calls it once run() has returned.
    void notify() { changed_.notify_all(); }

  private:
    // The caller must hold the mutex: the wait conditions run with it held, and taking it a second
    // time would deadlock.
    std::size_t count_locked(const std::string& part) const {
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(),
                          [&](const auto& l) { return l.find(part) != std::string::npos; }));
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

TEST(UsbipServer, DeviceListShowsTheCameraAtItsSpeed) {
    // Three exports: a high-speed camera, a full-speed one and one that is absent. The absent
    // camera gives an empty list, not an error.
    for (const auto& [speed, present] :
         {std::pair{UsbSpeed::HIGH, true}, std::pair{UsbSpeed::FULL, true},
          std::pair{UsbSpeed::HIGH, false}}) {
        Fixture f;
        ExportSetup s = f.setup(speed);
        s.present = present;
        ServedConnection c(s);
        std::string error;
        const auto list = request_device_list(c.fd(), &error);
        ASSERT_TRUE(list) << error;
        ASSERT_EQ(list->size(), present ? 1u : 0u);
        if (present) {
            const auto& d = (*list)[0];
            EXPECT_EQ(d.device.busid, "1-1");
            EXPECT_EQ(d.device.speed, speed);
            EXPECT_EQ(d.device.vendor, CAMERA_VENDOR_ID);
            EXPECT_EQ(d.device.product, CAMERA_PRODUCT_ID);
            ASSERT_EQ(d.interfaces.size(), 1u);
            EXPECT_EQ(d.interfaces[0].interface_class, 0xFF);
        }
        // The server closes by itself after a device list, so the client's end is left open here.
        EXPECT_EQ(c.end_by_server(), ConnectionEnd::DEVICE_LISTED);
    }
}

struct RefusalCase {
    const char* name;
    std::string busid;
    bool present;
    bool fail_attach;
    // The status code that the refused import must carry back to the client.
    std::uint32_t status;
};

class UsbipImportRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(UsbipImportRefusal, AnswersWithTheStatusAndCloses) {
    const RefusalCase& r = GetParam();
    Fixture f;
    f.configure = [&](ScriptedCamera& c) { c.fail_attach = r.fail_attach; };
    ExportSetup s = f.setup();
    s.present = r.present;
    ServedConnection c(s);
    std::uint32_t status = 0;
    std::string error;
    // A refusal must reach the client as a status, not just as a closed connection; the reason
    // serve() gives is checked after it.
    EXPECT_FALSE(request_import(c.fd(), r.busid, &status, &error));
    EXPECT_EQ(status, r.status) << error;
    EXPECT_EQ(c.end_by_server(), ConnectionEnd::IMPORT_REFUSED);
}

// An unknown bus id and an absent camera both answer NODEV, though in the first case a camera is
// present and in the second the bus id is right. A camera that exists but fails to attach answers
// DEV_ERR.
INSTANTIATE_TEST_SUITE_P(
    Usbip, UsbipImportRefusal,
    testing::Values(RefusalCase{"unknown_busid", "2-1", true, false, OP_STATUS_NODEV},
                    RefusalCase{"camera_absent", "1-1", false, false, OP_STATUS_NODEV},
                    RefusalCase{"camera_fails", "1-1", true, true, OP_STATUS_DEV_ERR}),
    [](const testing::TestParamInfo<RefusalCase>& case_info) {
        return std::string(case_info.param.name);
    });

// One server object handles several connections here, each serve() call on its own thread, because
// the claim on the camera is shared between connections.
TEST(UsbipServer, SecondImportWhileImportedIsBusy) {
    Fixture f;
    UsbipServer server(f.setup());
    int a[2];
    int b[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    FileDescriptor client_a(a[0]);
    FileDescriptor client_b(b[0]);
    auto first = std::async(std::launch::async, [&] { return server.serve(FileDescriptor(a[1])); });
    // The first import has to be answered before the second connection starts; otherwise either of
    // them could win the camera.
    ASSERT_TRUE(request_import(client_a.get(), "1-1", nullptr, nullptr));
    auto second =
        std::async(std::launch::async, [&] { return server.serve(FileDescriptor(b[1])); });
    std::uint32_t status = 0;
    EXPECT_FALSE(request_import(client_b.get(), "1-1", &status, nullptr));
    EXPECT_EQ(status, OP_STATUS_DEV_BUSY);
    EXPECT_EQ(second.get(), ConnectionEnd::IMPORT_REFUSED);
    client_a.reset();
    // Waiting for serve() to return means that the first session is over before the third import
    // is tried. Without it the camera could still count as busy.
    EXPECT_EQ(first.get(), ConnectionEnd::CLIENT_CLOSED);
    // Unplugged again: a new import works.
    int d[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, d), 0);
    FileDescriptor client_d(d[0]);
    auto third = std::async(std::launch::async, [&] { return server.serve(FileDescriptor(d[1])); });
    EXPECT_TRUE(request_import(client_d.get(), "1-1", nullptr, nullptr));
    client_d.reset();
    third.get();
}

TEST(UsbipServer, ImportedDeviceAnswersControlRequests) {
    Fixture f;
    ServedConnection c(f.setup(UsbSpeed::FULL));
    const DeviceInfo d = c.import();
    EXPECT_EQ(d.speed, UsbSpeed::FULL);
    EXPECT_EQ(d.devid(), 0x10002u);

    // A standard GET_DESCRIPTOR for the device descriptor. It asks for 64 bytes but must get the
    // descriptor's own length, without padding.
    c.control(1, {0x80, 6, 0x0100, 0, 64});
    auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seqnum(), 1u);
    EXPECT_EQ(submit_reply(*r).status, URB_OK);
    EXPECT_EQ(r->data, device_descriptor());

    c.control(2, {0xC0, 0xB0, 0x0069, 0x0000, 4});
    r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, (std::vector<std::uint8_t>{0x61, 0x80, 0x69, 0x00}));

    // 0xB7 is unknown to the scripted camera, which stalls it. The client must see URB_EPIPE with
    // no data, on a connection that otherwise goes on.
    c.control(3, {0xC0, 0xB7, 0, 0, 4});
    r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(submit_reply(*r).status, URB_EPIPE);
    EXPECT_EQ(submit_reply(*r).actual_length, 0u);
    EXPECT_EQ(c.end(), ConnectionEnd::CLIENT_CLOSED);
}

TEST(UsbipServer, BulkReadsAreAnsweredInOrderWithTheStreamsBytes) {
    Fixture f;
    ServedConnection c(f.setup());
    c.import();
    // All three reads are queued before a reply is taken, so the server has several pending at
    // once and their order can be checked.
    for (std::uint32_t s = 10; s < 13; ++s) c.submit(s, 6, true, 512);
    std::uint8_t expected = 0;
    for (std::uint32_t s = 10; s < 13; ++s) {
        const auto r = c.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->seqnum(), s);
        ASSERT_EQ(r->data.size(), 512u);
        EXPECT_EQ(r->data.front(), expected);
        // Follows the one-byte counter of the camera: 0 + 512 is 0 modulo 256, so each of these
        // replies starts with 0 again.
        expected = static_cast<std::uint8_t>(expected + 512);
    }
}

// One bulk IN read and the reply it must get. `length` and `flags` go into the command,
// `short_reads` into the camera; `status` and `actual` are expected back.
struct BulkCase {
    const char* name;
    UsbSpeed speed;
    std::uint32_t length;
    bool short_reads;
    std::uint32_t flags;
    std::int32_t status;
    std::uint32_t actual;
};

class UsbipBulkReply : public testing::TestWithParam<BulkCase> {};

TEST_P(UsbipBulkReply, HasTheStatusAndLengthOfTheBus) {
    const BulkCase& b = GetParam();
    Fixture f;
    // Captures the case by reference, which holds because the test parameter lives as long as the
    // test.
    f.configure = [&](ScriptedCamera& cam) { cam.short_reads = b.short_reads; };
    ServedConnection c(f.setup(b.speed));
    c.import();
    c.submit(1, 6, true, b.length, {}, {}, b.flags);
    const auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(submit_reply(*r).status, b.status);
    EXPECT_EQ(submit_reply(*r).actual_length, b.actual);
    // The data really sent must match the length announced in the header, or the client would lose
    // step with the stream.
    EXPECT_EQ(r->data.size(), b.actual);
}

// A read of 2'000'000 bytes is cut to one frame of 1'572'864. A read of 100 bytes ends inside a
// packet, since bulk packets hold 512 bytes at high speed and 64 at full speed, so it fills its
// buffer and reports an overflow. In the short cases the camera fills half of 1024. The resulting
// 512 bytes are fine by default, but with transfer flag 1, Linux's "short not OK", the same bytes
// come with status -121, EREMOTEIO.
INSTANTIATE_TEST_SUITE_P(
    Usbip, UsbipBulkReply,
    testing::Values(
        BulkCase{"full_frame", UsbSpeed::HIGH, 1'572'864, false, 0, URB_OK, 1'572'864},
        BulkCase{"longer_than_a_frame", UsbSpeed::HIGH, 2'000'000, false, 0, URB_OK, 1'572'864},
        BulkCase{"full_speed_chunk", UsbSpeed::FULL, 65'536, false, 0, URB_OK, 65'536},
        BulkCase{"partial_packet_overflows", UsbSpeed::HIGH, 100, false, 0, URB_EOVERFLOW, 100},
        BulkCase{"partial_packet_full_speed", UsbSpeed::FULL, 100, false, 0, URB_EOVERFLOW, 100},
        BulkCase{"short_reply", UsbSpeed::HIGH, 1024, true, 0, URB_OK, 512},
        BulkCase{"short_not_ok", UsbSpeed::HIGH, 1024, true, 1, -121, 512}),
    [](const testing::TestParamInfo<BulkCase>& case_info) {
        return std::string(case_info.param.name);
    });

TEST(UsbipServer, HeldReadIsUnlinkedWithResetAndNeverAnswered) {
    Fixture f;
    // A single HOLD plan: it catches the first read, and the queue is empty again for the reads
    // after it.
    f.configure = [](ScriptedCamera& cam) { cam.plans = {{BulkInPlan::Kind::HOLD, 0}}; };
    ServedConnection c(f.setup());
    c.import();
    c.submit(10, 6, true, 512);
    EXPECT_FALSE(c.next(300ms)) << "a held read got a reply";
    // Control requests pass the held read.
    c.control(11, {0xC0, 0xB0, 0x0061, 0, 4});
    auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seqnum(), 11u);
    c.unlink(12, 10);
    r = c.next();
    ASSERT_TRUE(r);
    ASSERT_TRUE(std::holds_alternative<UnlinkReply>(r->header));
    EXPECT_EQ(r->seqnum(), 12u);
    // URB_ECONNRESET tells the client that the transfer was cancelled before it completed, so no
    // reply for number 10 will follow.
    EXPECT_EQ(std::get<UnlinkReply>(r->header).status, URB_ECONNRESET);
    // The next read is served; nothing for the unlinked one comes before it.
    c.submit(13, 6, true, 512);
    r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seqnum(), 13u);
    EXPECT_EQ(r->data.front(), 0) << "the held read took bytes";
}

TEST(UsbipServer, ReadsBehindAHeldReadWaitForIt) {
    Fixture f;
    f.configure = [](ScriptedCamera& cam) { cam.plans = {{BulkInPlan::Kind::HOLD, 0}}; };
    ServedConnection c(f.setup());
    c.import();
    c.submit(1, 6, true, 512);
    // The queue holds one plan, so this read would be sent at once if the server planned it now.
    // The silence that follows shows that it waits its turn behind read 1.
    c.submit(2, 6, true, 512);
    EXPECT_FALSE(c.next(300ms));
    c.unlink(3, 1);
    auto r = c.next();
    // The answer to the unlink comes first, and then the read that the unlink let through.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seqnum(), 3u);
    r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seqnum(), 2u);
}

TEST(UsbipServer, UnlinkAfterTheReplyAnswersZero) {
    Fixture f;
    ServedConnection c(f.setup());
    c.import();
    c.submit(20, 6, true, 512);
    ASSERT_TRUE(c.next());
    c.unlink(21, 20);
    const auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seqnum(), 21u);
    // Transfer 20 has already completed, so there is nothing left to cancel. Status 0 tells the
    // client that the reply has been sent.
    EXPECT_EQ(std::get<UnlinkReply>(r->header).status, URB_OK);
}

TEST(UsbipServer, UnlinkDuringCompletionIsAnsweredAfterTheReply) {
    Fixture f;
    f.configure = [](ScriptedCamera& cam) { cam.block_reads = true; };
    ServedConnection c(f.setup());
    c.import();
    c.submit(30, 6, true, 512);
    // Makes sure that the read is inside the camera before the unlink is sent. Sent earlier, the
    // unlink could still cancel the read and would be answered with a reset.
    f.camera.load()->wait_in_read();
    c.unlink(31, 30);
    EXPECT_FALSE(c.next(200ms)) << "the unlink was answered before the read's reply";
    f.camera.load()->release_reads();
    auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seqnum(), 30u);
    EXPECT_TRUE(std::holds_alternative<SubmitReply>(r->header));
    r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seqnum(), 31u);
    EXPECT_EQ(std::get<UnlinkReply>(r->header).status, URB_OK);
}

TEST(UsbipServer, PacedReadWaitsForItsBusTimeAndCanBeUnlinkedMeanwhile) {
    Fixture f;
    f.configure = [](ScriptedCamera& cam) {
        // The first plan has 200 times the bus time of the second. It is long enough for nothing
        // to arrive within 200 ms, while the second read follows soon after the first is unlinked.
        cam.plans = {{BulkInPlan::Kind::SEND, 10'000'000}, {BulkInPlan::Kind::SEND, 50'000}};
    };
    ServedConnection c(f.setup());
    c.import();
    c.submit(1, 6, true, 512);
    c.submit(2, 6, true, 512);
    EXPECT_FALSE(c.next(200ms));
    c.unlink(3, 1);
    auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<UnlinkReply>(r->header).status, URB_ECONNRESET);
    r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seqnum(), 2u);
    EXPECT_EQ(r->data.front(), 0) << "the unlinked read took bytes";
}

TEST(UsbipServer, BulkOutIsTakenWhole) {
    Fixture f;
    ServedConnection c(f.setup());
    c.import();
    // Has to come before next(): the reply will report 3 bytes taken, and next() would otherwise
    // try to read 3 bytes of data behind it.
    c.expect_no_data_for(5);
    c.submit(5, 2, false, 3, {}, {7, 8, 9});
    const auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(submit_reply(*r).status, URB_OK);
    EXPECT_EQ(submit_reply(*r).actual_length, 3u);
    // The connection is still in step: the next request is answered.
    c.control(6, {0x80, 0, 0, 0, 2});
    ASSERT_TRUE(c.next());
    EXPECT_EQ(f.camera.load()->received_bytes(), (std::vector<std::uint8_t>{7, 8, 9}));
}

TEST(UsbipServer, HaltedEndpointStallsUntilCleared) {
    Fixture f;
    ServedConnection c(f.setup());
    c.import();
    // Index 0x86 addresses endpoint 6 in the IN direction: 0x80 is the direction bit. That is the
    // endpoint which the bulk reads of these tests use.
    c.control(1, {0x02, 3, 0, 0x86, 0});  // SET_FEATURE halt
    ASSERT_TRUE(c.next());
    c.submit(2, 6, true, 512);
    auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(submit_reply(*r).status, URB_EPIPE);
    c.control(3, {0x02, 1, 0, 0x86, 0});  // CLEAR_FEATURE halt
    ASSERT_TRUE(c.next());
    c.submit(4, 6, true, 512);
    r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(submit_reply(*r).status, URB_OK);
}

TEST(UsbipServer, MissingEndpointStalls) {
    Fixture f;
    ServedConnection c(f.setup());
    c.import();
    // The camera has no endpoint 3. Such a transfer must get a stall as its reply and not end the
    // connection as a protocol error.
    c.submit(1, 3, true, 64);
    const auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(submit_reply(*r).status, URB_EPIPE);
}

TEST(UsbipServer, CameraUnpluggedAfterAReadSendsItThenCloses) {
    Fixture f;
    f.configure = [](ScriptedCamera& cam) { cam.unplug_after_read = true; };
    ServedConnection c(f.setup());
    c.import();
    c.submit(1, 6, true, 512);
    // The camera counts as unplugged from the moment this read is filled, yet its reply has to
    // arrive before the connection closes. It must be taken here, since waiting bytes would make
    // closed_within() answer false.
    const auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data.size(), 512u);
    EXPECT_TRUE(c.closed_within(2000ms));
    EXPECT_EQ(c.end_by_server(), ConnectionEnd::UNPLUGGED);
}

TEST(UsbipServer, TimedUnplugClosesWhileAReadIsHeld) {
    Fixture f;
    f.configure = [](ScriptedCamera& cam) {
        cam.plans = {{BulkInPlan::Kind::HOLD, 0}};
        // Counted from the moment the camera is built, as `configure` runs then. With the read
        // held and the client silent, no traffic tells the server that the time has come.
        cam.deadline = std::chrono::steady_clock::now() + 200ms;
    };
    ServedConnection c(f.setup());
    c.import();
    c.submit(1, 6, true, 512);
    EXPECT_TRUE(c.closed_within(3000ms))
        << "the held read got a reply or the connection stayed open";
    EXPECT_EQ(c.end_by_server(), ConnectionEnd::UNPLUGGED);
}

TEST(UsbipServer, StopUnplugsAnImportedCamera) {
    Fixture f;
    ServedConnection c(f.setup());
    c.import();
    c.submit(1, 6, true, 512);
    ASSERT_TRUE(c.next());
    // Called from the test's thread while serve() is running on another, with the camera imported
    // and idle.
    c.server().stop();
    EXPECT_TRUE(c.closed_within(2000ms));
    EXPECT_EQ(c.end_by_server(), ConnectionEnd::STOPPED);
}

TEST(UsbipServer, GarbageEndsTheConnection) {
    Fixture f;
    ServedConnection c(f.setup());
    c.import();
    HeaderBytes junk{};
    // The command number is the first field of the header, 32 bits in network order, so this byte
    // makes it 9. USB/IP numbers its commands and replies from 1 to 4.
    junk[3] = 9;
    ASSERT_TRUE(write_all(c.fd(), junk));
    EXPECT_TRUE(c.closed_within(2000ms));
    EXPECT_EQ(c.end_by_server(), ConnectionEnd::PROTOCOL_ERROR);
}

TEST(UsbipServer, OverlongTransferEndsTheConnection) {
    Fixture f;
    ServedConnection c(f.setup());
    c.import();
    // One byte over the limit, and no data is sent after the header, so the server has to refuse
    // it on the announced length alone.
    c.submit(1, 2, false, MAX_TRANSFER_LENGTH + 1);
    EXPECT_TRUE(c.closed_within(2000ms));
    EXPECT_EQ(c.end_by_server(), ConnectionEnd::PROTOCOL_ERROR);
}

// Bulk reads 1 to `count` in one write: a unix socket charges each write's overhead to the
// sender's buffer, so command-sized writes would fill it long before the bytes do; and the write
// is done before the server can have acted on any of them.
void submit_reads(ServedConnection& c, std::uint32_t count, std::uint32_t length) {
    std::vector<std::uint8_t> commands;
    for (std::uint32_t s = 1; s <= count; ++s) {
        SubmitCommand read;
        read.basic = {USBIP_CMD_SUBMIT, s, 0x10002, USBIP_DIR_IN, 6};
        read.transfer_buffer_length = length;
        // Reads carry no data of their own, so the headers can simply be placed one behind the
        // other.
        const HeaderBytes h = encode_header(read);
        commands.insert(commands.end(), h.begin(), h.end());
    }
    ASSERT_TRUE(write_all(c.fd(), commands));
}

// A client that submits reads and never takes a reply must not make the server grow: once it
// owes the client the limit, the server stops reading its commands (which then pile up in the
// client's socket), and once the client reads again everything arrives in order.
TEST(UsbipServer, ClientThatTakesNoRepliesStopsBeingRead) {
    constexpr std::uint32_t READS = 200;
    constexpr std::uint32_t LENGTH = 65'536;
    // The replies amount to 200 * 65'536 bytes, 12.5 times this limit of 1 MiB, so a server that
    // honours the limit cannot take all the commands at once.
    constexpr std::size_t LIMIT = 1 << 20;
    TraceLog log;
    Fixture f;
    ExportSetup setup = f.setup();
    setup.trace = log.sink();
    setup.limits.max_owed_bytes = LIMIT;
    constexpr int SOCKET_BUFFER = 65'536;
    ServedConnection c(setup, SOCKET_BUFFER);
    c.import();
    submit_reads(c, READS, LENGTH);
    // Waits for whichever comes first, so that a server that does not pause is reported quickly
    // instead of after the whole limit.
    ASSERT_TRUE(log.wait_for_either("reading paused", " in length=", READS))
        << "the server neither read every command nor paused";
    // Counted before the client takes its first reply, because taking replies lets the server
    // resume and read more commands.
    const std::size_t read_while_owing = log.count(" in length=");
    EXPECT_GT(log.count("reading paused"), 0u) << "all " << READS << " reads were taken at once";
    // The limit's worth, plus what the socket's buffer (doubled by the kernel) took off the
    // queue, plus the message being written.
    const std::size_t bound = LIMIT / LENGTH + 2 * SOCKET_BUFFER / LENGTH + 2;
    EXPECT_LE(read_while_owing, bound);
    // Taking the replies frees what is owed, so the server has to resume by itself: commands that
    // were not read during the pause are answered too, in sequence and at full length.
    for (std::uint32_t s = 1; s <= READS; ++s) {
        const auto r = c.next();
        ASSERT_TRUE(r) << "reply " << s << " did not come";
        EXPECT_EQ(r->seqnum(), s);
        EXPECT_EQ(r->data.size(), LENGTH);
    }
}

struct SilentCase {
    const char* name;
    std::vector<std::uint8_t> sent;  // everything the client sends before it goes silent
};

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::uint8_t> first_bytes(std::vector<std::uint8_t> bytes, std::size_t n) {
    // Meant for cutting: `n` must not be larger than the size, as resize() would then append zeros
    // instead.
    bytes.resize(n);
    return bytes;
}

// The header alone, without data even for an OUT transfer. That leaves a server waiting for the
// `length` bytes that were announced.
std::vector<std::uint8_t> submit_bytes(std::uint32_t ep, bool in, std::uint32_t length) {
    SubmitCommand c;
    c.basic = {USBIP_CMD_SUBMIT, 1, 0x10002, in ? USBIP_DIR_IN : USBIP_DIR_OUT, ep};
    c.transfer_buffer_length = length;
    const HeaderBytes h = encode_header(c);
    return {h.begin(), h.end()};
}

std::vector<std::uint8_t> devlist_request() {
    const auto h = encode_op_header({USBIP_VERSION, OP_REQ_DEVLIST, OP_STATUS_OK});
    return {h.begin(), h.end()};
}

class UsbipSilentClient : public testing::TestWithParam<SilentCase> {};

// A client that goes silent anywhere, before its request, inside it, after the import or in the
// middle of a command, is cut off after the time-out instead of holding a connection (and, once
// imported, the only import) for ever.
TEST_P(UsbipSilentClient, IsCutOffAfterTheTimeOut) {
    Fixture f;
    ExportSetup setup = f.setup();
    // The cases fall silent on both sides of the import, so the limits for the handshake and for
    // an idle session are both made short.
    setup.limits.handshake_timeout_ms = 30;
    setup.limits.idle_timeout_ms = 30;
    ServedConnection c(setup);
    if (!GetParam().sent.empty()) {
        ASSERT_TRUE(write_all(c.fd(), GetParam().sent));
    }
    // Far longer than the 30 ms limits, so that a slow machine does not fail the test.
    ASSERT_TRUE(c.ended_within(20s)) << "the server still waits for the silent client";
    EXPECT_EQ(c.end_by_server(), ConnectionEnd::TIMED_OUT);
}

// The cuts fall inside each kind of message: 4 bytes of the 8-byte request header, 20 bytes of an
// import request, which is partway through its 32-byte bus id, and 30 bytes of a 48-byte command
// header. The last case sends a complete OUT header that announces 100 bytes and then none of
// them.
INSTANTIATE_TEST_SUITE_P(
    Usbip, UsbipSilentClient,
    testing::Values(
        SilentCase{"nothing", {}}, SilentCase{"half_a_request", first_bytes(devlist_request(), 4)},
        SilentCase{"half_a_bus_id", first_bytes(encode_import_request("1-1"), 20)},
        SilentCase{"imported", encode_import_request("1-1")},
        SilentCase{"half_a_command", concat({encode_import_request("1-1"),
                                             first_bytes(submit_bytes(6, true, 512), 30)})},
        SilentCase{"out_data_missing",
                   concat({encode_import_request("1-1"), submit_bytes(2, false, 100)})}),
    [](const testing::TestParamInfo<SilentCase>& row) { return std::string(row.param.name); });

TEST(UsbipServer, SilentImporterGivesTheImportBack) {
    Fixture f;
    ExportSetup setup = f.setup();
    setup.limits.idle_timeout_ms = 30;
    UsbipServer server(setup);
    int a[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    FileDescriptor silent(a[0]);
    auto first = std::async(std::launch::async, [&] { return server.serve(FileDescriptor(a[1])); });
    ASSERT_TRUE(request_import(silent.get(), "1-1", nullptr, nullptr));
    // Besides checking the time limit, this makes sure that the first session has ended before the
    // next client asks for the camera.
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready) << "the silent import was kept";
    EXPECT_EQ(first.get(), ConnectionEnd::TIMED_OUT);
    int b[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    FileDescriptor next(b[0]);
    auto second =
        std::async(std::launch::async, [&] { return server.serve(FileDescriptor(b[1])); });
    // A value preset by the test, so the failure message shows when no status was filled in.
    std::uint32_t status = 99;
    EXPECT_TRUE(request_import(next.get(), "1-1", &status, nullptr)) << "status " << status;
    next.reset();
    second.get();
}

struct UnreadCase {
    const char* name;
    bool unplug_after_read;
    std::uint32_t reads;
    ConnectionEnd end;
};

class UsbipUnreadReplies : public testing::TestWithParam<UnreadCase> {};

// Replies that the client never takes end the connection after the write time-out: while the
// camera streams, and when it has unplugged and only its last replies are left to flush.
TEST_P(UsbipUnreadReplies, EndTheConnectionAfterTheWriteTimeOut) {
    const UnreadCase& u = GetParam();
    Fixture f;
    f.configure = [&](ScriptedCamera& cam) { cam.unplug_after_read = u.unplug_after_read; };
    ExportSetup setup = f.setup();
    setup.limits.write_timeout_ms = 30;
    ServedConnection c(setup, 65'536);
    c.import();
    // Replies of the largest size against a 65'536-byte socket buffer, with nobody reading, so the
    // server's writes get stuck.
    submit_reads(c, u.reads, MAX_BULK_REPLY);
    ASSERT_TRUE(c.ended_within(20s)) << "the connection outlived replies nobody reads";
    EXPECT_EQ(c.end_by_server(), u.end);
}

// With the camera gone, the reason for the end stays UNPLUGGED even though its last reply could
// not be delivered. With the camera still there and 40 reads queued, the stuck write itself ends
// the connection as TIMED_OUT.
INSTANTIATE_TEST_SUITE_P(
    Usbip, UsbipUnreadReplies,
    testing::Values(UnreadCase{"camera_unplugged", true, 1, ConnectionEnd::UNPLUGGED},
                    UnreadCase{"camera_streaming", false, 40, ConnectionEnd::TIMED_OUT}),
    [](const testing::TestParamInfo<UnreadCase>& row) { return std::string(row.param.name); });

// run() on a loopback port, with the trace collected, stopped at the end of the test.
class RunningServer {
  public:
    explicit RunningServer(ExportSetup setup) {
        // The trace has to be set before the setup is moved into the server.
        setup.trace = log.sink();
        server_ = std::make_unique<UsbipServer>(std::move(setup));
        ListenAddress address;
        // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
        // number chosen is read back before the listener moves to the server's thread.
        EXPECT_TRUE(ListenAddress::parse("127.0.0.1:0", address, nullptr));
        std::string error;
        FileDescriptor listener = listen_on(address, &error);
        EXPECT_TRUE(listener.valid()) << error;
        port_ = bound_port(listener.get());
        ran_ = std::async(std::launch::async, [this, l = std::move(listener)]() mutable {
            // With false, run() goes on after an import has ended, and stop() brings it to its
            // end.
            const ConnectionEnd end = server_->run(std::move(l), false);
            // Stored before the notification, so that a waiter woken by it finds the flag already
            // set.
            returned_.store(true);
            log.notify();
            return end;
        });
    }
    ~RunningServer() {
        // run() must be told to stop before the wait, or the wait would not end. Once it is over,
        // no thread uses the members any more.
        server_->stop();
        ran_.wait();
    }
    // The server's thread and the trace callback both hold the address of this object, so it must
    // not be copied; deleting the copy also rules out moving.
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    // A connection made without the resolver (which may want files of its own).
    FileDescriptor connect() const {
        FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port_);
        // Succeeds before the server has accepted anything, because the kernel completes the
        // connection and keeps it in the listener's backlog.
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0)
            << std::strerror(errno);
        return fd;
    }
    bool returned() const { return returned_.load(); }

    // Declared first and so destroyed last, after the server whose trace lines it collects.
    TraceLog log;

  private:
    std::unique_ptr<UsbipServer> server_;
    std::uint16_t port_ = 0;
    std::atomic<bool> returned_{false};
    std::future<ConnectionEnd> ran_;
};

// Asks for the device list; false when none came (within seconds: a connection that nobody
// serves fails the test instead of hanging it).
bool lists_the_camera(int fd) {
    // A receive time-out of 10 seconds, which stays set on the caller's socket afterwards.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string error;
    const auto list = request_device_list(fd, &error);
    return list && list->size() == 1;
}

int highest_open_descriptor() {
    // Starts at standard error, the last of the three usual descriptors. The directory being read
    // has a descriptor of its own in the listing, which can make the result slightly higher than
    // needed.
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    return highest;
}

TEST(UsbipServerRun, KeepsServingWhenAcceptRunsOutOfFiles) {
#if QVX_ADDRESS_SANITIZER
    // Its UndefinedBehaviorSanitizer checks the type of objects through a pipe of its own, which
    // a process without a free descriptor cannot open: it would report every such check failed.
    GTEST_SKIP() << "needs a process that can run out of descriptors: not under the sanitizers "
                    "of this build";
#endif
    Fixture f;
    ExportSetup setup = f.setup();
    // After a failed accept() the server soon tries again, so the waiting client is served shortly
    // after descriptors are free.
    setup.limits.accept_retry_ms = 20;
    RunningServer server(setup);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // The limit applies to descriptor numbers, not to how many are open, so it is set above the
    // highest one in use. With 32 numbers to spare, the loop below needs few files to use them up.
    low.rlim_cur = static_cast<rlim_t>(highest_open_descriptor() + 32);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Every descriptor taken but one, which the client's socket takes: the server's accept()
    // then fails with EMFILE.
    std::vector<FileDescriptor> filler;
    for (;;) {
        FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) break;
        filler.push_back(std::move(fd));
    }
    ASSERT_FALSE(filler.empty());
    filler.pop_back();
    FileDescriptor client = server.connect();
    // Also ends when run() returns, so a server that gives up is noticed at once instead of after
    // the full limit.
    const bool failed = server.log.wait_for("accept failed", [&] { return server.returned(); });
    // Files and limit are restored before the result is checked, because a failing ASSERT leaves
    // the test and the rest of the process needs descriptors again.
    filler.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(server.returned()) << "the server stopped when accept() ran out of files";
    EXPECT_TRUE(lists_the_camera(client.get())) << "the waiting connection was not served";
}

TEST(UsbipServerRun, RefusesConnectionsBeyondTheCapAndServesOnceOneEnds) {
    Fixture f;
    ExportSetup setup = f.setup();
    setup.limits.max_connections = 2;
    // With 0 the handshake time-out does not cut off the first two connections, which send nothing
    // and must keep both places occupied.
    setup.limits.handshake_timeout_ms = 0;
    RunningServer server(setup);
    FileDescriptor first = server.connect();
    FileDescriptor second = server.connect();
    FileDescriptor third = server.connect();
    // Connections are numbered from 1 in the order they were made, so the one beyond the cap of 2
    // is number 3 in the trace.
    EXPECT_FALSE(lists_the_camera(third.get())) << "a third connection was served";
    EXPECT_TRUE(server.log.wait_for("connection 3 refused"));
    first.reset();
    // The place is free only once the server has noticed the close. Connecting before that could
    // have the fourth connection refused as well.
    ASSERT_TRUE(server.log.wait_for("connection 1 ended"));
    FileDescriptor fourth = server.connect();
    EXPECT_TRUE(lists_the_camera(fourth.get()));
    EXPECT_FALSE(server.returned());
}

// The system gives no thread (its thread limit, or no memory for a stack): the connection is
// refused and serving goes on, where the uncaught exception used to end the program. Threads
// are made to fail by a default stack size that no address space can hold.
TEST(UsbipServerRun, ConnectionWithoutAThreadIsRefusedAndServingGoesOn) {
    Fixture f;
    // Started before the default stack size is changed, as run() needs a thread itself.
    RunningServer server(f.setup());
    pthread_attr_t normal;
    ASSERT_EQ(::pthread_getattr_default_np(&normal), 0);
    pthread_attr_t huge;
    ASSERT_EQ(::pthread_attr_init(&huge), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&huge, std::size_t{1} << 62), 0);
    // Applies to each thread that the process starts with default attributes from here on, not
    // just to the server's, so it is kept in force as briefly as possible.
    ASSERT_EQ(::pthread_setattr_default_np(&huge), 0);
    FileDescriptor refused = server.connect();
    const bool listed = lists_the_camera(refused.get());
    const bool traced = server.log.wait_for("refused: cannot start a thread");
    // Put back before the results are checked and before the next connection, which needs a thread
    // that can start.
    ASSERT_EQ(::pthread_setattr_default_np(&normal), 0);
    ::pthread_attr_destroy(&huge);
    ::pthread_attr_destroy(&normal);
    EXPECT_FALSE(listed);
    EXPECT_TRUE(traced);
    FileDescriptor next = server.connect();
    EXPECT_TRUE(lists_the_camera(next.get()));
}

TEST(UsbipListen, UsesTheSystemsBacklog) {
    ListenAddress address;
    ASSERT_TRUE(ListenAddress::parse("127.0.0.1:0", address, nullptr));
    std::string error;
    FileDescriptor listener = listen_on(address, &error);
    ASSERT_TRUE(listener.valid()) << error;
    // For a listening socket the kernel reports its backlog in tcpi_sacked.
    tcp_info info{};
    socklen_t length = sizeof info;
    ASSERT_EQ(::getsockopt(listener.get(), IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    // Keeps the compiled-in value if the file cannot be opened. The kernel caps the backlog given
    // to listen() at the system's setting, so the smaller of the two is expected: 4096 against a
    // setting of 128 gives 128.
    unsigned system_max = SOMAXCONN;
    std::ifstream("/proc/sys/net/core/somaxconn") >> system_max;
    EXPECT_EQ(info.tcpi_sacked, std::min<unsigned>(SOMAXCONN, system_max));
}

// What lies at the socket path before the server listens there, and what must come of it.
// `prepare` returns the text that describe_path() must give afterwards, or nothing when there is
// nothing to preserve.
struct UnixPathCase {
    const char* name;
    // Puts something at the path; returns what must still be there afterwards (or nothing).
    std::function<std::optional<std::string>(const std::string& path)> prepare;
    bool listens;
    const char* error;  // part of the error when it does not
};

class UsbipUnixPath : public testing::TestWithParam<UnixPathCase> {};

// What `ls -l` would tell of the path: its kind and, for a file, its text.
std::string describe_path(const std::string& path) {
    struct stat st {};
    // lstat() does not follow links, so a link is described as a link and not as the file it
    // points to.
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISSOCK(st.st_mode)) return "socket";
    std::ifstream in(path);
    return "file: " + std::string(std::istreambuf_iterator<char>(in), {});
}

// Binding creates the socket file, and closing the descriptor does not remove it. A caller that
// drops the result therefore leaves the same kind of path behind as a server that was killed.
FileDescriptor bound_unix_socket(const std::string& path) {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Cuts a path that is too long for the field and still ends it with a zero byte.
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    return fd;
}

TEST_P(UsbipUnixPath, RemovesOnlyASocketThatNobodyListensOn) {
    const UnixPathCase& u = GetParam();
    // The process id keeps test processes that run at the same time out of each other's folder.
    const std::string dir = ::testing::TempDir() + "usbip_unix_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/camera.sock";
    FileDescriptor live;  // a server of the case that must keep listening
    const auto kept = u.prepare(path);
    // Done here and not in `prepare`, which returns just a text: the listening descriptor has to
    // stay open until the end of the test.
    if (std::string(u.name) == "live_server") {
        live = bound_unix_socket(path);
        ASSERT_EQ(::listen(live.get(), 1), 0);
    }
    ListenAddress address;
    ASSERT_TRUE(ListenAddress::parse("unix:" + path, address, nullptr));
    std::string error;
    FileDescriptor listener = listen_on(address, &error);
    EXPECT_EQ(listener.valid(), u.listens) << error;
    if (u.listens) {
        // A valid listener alone is not enough; a client must be able to connect through the path.
        EXPECT_TRUE(connect_unix(path, nullptr).valid());
    } else {
        // The message has to give both the reason and the path, so that the user can tell what is
        // in the way.
        EXPECT_NE(error.find(u.error), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    if (kept) {
        EXPECT_EQ(describe_path(path), *kept);
    }
    std::filesystem::remove_all(dir);
}

// The path may be taken over when it is free or holds a socket that nobody listens on. A file, a
// folder, a link and a live server's socket must each be refused and left as they were; a link is
// judged as a link, whatever it points to.
INSTANTIATE_TEST_SUITE_P(
    Usbip, UsbipUnixPath,
    testing::Values(
        UnixPathCase{"nothing_there", [](const std::string&) { return std::nullopt; }, true, ""},
        UnixPathCase{"socket_of_a_killed_server",
                     [](const std::string& path) -> std::optional<std::string> {
                         bound_unix_socket(path);  // closed again: nobody listens
                         return std::nullopt;
                     },
                     true, ""},
        UnixPathCase{"regular_file",
                     [](const std::string& path) -> std::optional<std::string> {
                         std::ofstream(path) << "notes";
                         // Must match the wording of describe_path(), text of the file included,
                         // so a replaced or emptied file is noticed.
                         return "file: notes";
                     },
                     false, "is not a socket"},
        UnixPathCase{"folder",
                     [](const std::string& path) -> std::optional<std::string> {
                         std::filesystem::create_directory(path);
                         return "folder";
                     },
                     false, "is not a socket"},
        UnixPathCase{"link_to_a_file",
                     [](const std::string& path) -> std::optional<std::string> {
                         std::ofstream(path + ".target") << "x";
                         std::filesystem::create_symlink(path + ".target", path);
                         return "link to " + path + ".target";
                     },
                     false, "is not a socket"},
        UnixPathCase{"live_server",
                     [](const std::string&) -> std::optional<std::string> { return "socket"; },
                     false, "already listens"}),
    [](const testing::TestParamInfo<UnixPathCase>& row) { return std::string(row.param.name); });

TEST(UsbipServer, ListensOnLoopbackAndServesUntilTheImportEnds) {
    Fixture f;
    UsbipServer server(f.setup());
    ListenAddress address;
    ASSERT_TRUE(ListenAddress::parse("127.0.0.1:0", address, nullptr));
    std::string error;
    FileDescriptor listener = listen_on(address, &error);
    ASSERT_TRUE(listener.valid()) << error;
    const std::uint16_t port = bound_port(listener.get());
    auto ran =
        std::async(std::launch::async, [&] { return server.run(std::move(listener), true); });
    {
        // A device list on a connection of its own must not count as the import that ends run();
        // the importer below still has to be served.
        FileDescriptor lister = connect_tcp("127.0.0.1", port, &error);
        ASSERT_TRUE(lister.valid()) << error;
        const auto list = request_device_list(lister.get(), &error);
        ASSERT_TRUE(list) << error;
        EXPECT_EQ(list->size(), 1u);
    }
    FileDescriptor importer = connect_tcp("127.0.0.1", port, &error);
    ASSERT_TRUE(importer.valid()) << error;
    ASSERT_TRUE(request_import(importer.get(), "1-1", nullptr, &error)) << error;
    // Closing the socket ends the import, which is the one thing that makes run() return here, as
    // stop() is not called.
    importer.reset();
    ASSERT_EQ(ran.wait_for(5s), std::future_status::ready) << "run() did not end after the import";
    EXPECT_EQ(ran.get(), ConnectionEnd::CLIENT_CLOSED);
}

struct AddressCase {
    const char* name;
    const char* text;
    bool accepted;
};

class UsbipListenAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(UsbipListenAddress, OnlyLoopbackOrUnix) {
    ListenAddress a;
    std::string error;
    // On an unexpected result the message printed is the parser's own.
    EXPECT_EQ(ListenAddress::parse(GetParam().text, a, &error), GetParam().accepted) << error;
}

// An empty host is accepted, as in ":3240". The address for all interfaces and one from another
// network are refused, as are port 70000, which is above 65535, a missing port and "unix:" without
// a path.
INSTANTIATE_TEST_SUITE_P(Usbip, UsbipListenAddress,
                         testing::Values(AddressCase{"loopback", "127.0.0.1:3240", true},
                                         AddressCase{"localhost", "localhost:3240", true},
                                         AddressCase{"port_only", ":3240", true},
                                         AddressCase{"loopback_ipv6", "[::1]:3240", true},
                                         AddressCase{"unix_socket", "unix:/tmp/camera.sock", true},
                                         AddressCase{"any_address", "0.0.0.0:3240", false},
                                         AddressCase{"other_host", "192.168.1.2:3240", false},
                                         AddressCase{"port_out_of_range", "127.0.0.1:70000", false},
                                         AddressCase{"no_port", "127.0.0.1", false},
                                         AddressCase{"unix_without_path", "unix:", false}),
                         [](const testing::TestParamInfo<AddressCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

TEST(VhciStatus, FindsTheFirstFreePortOfTheRightHub) {
    const std::string text =
        "hub port sta spd dev      sockfd local_busid\n"
        "hs  0000 006 003 00010002 000003 1-1\n"
        "hs  0001 004 000 00000000 000000 0-0\n"
        "ss  0015 004 000 00000000 000000 0-0\n";
    const auto ports = parse_vhci_status(text);
    // Four lines give three ports: the line with the column names is skipped.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0], (VhciPort{"hs", 0, 6}));
    // Port 0 has state 6 and is in use, port 1 has state 4 and is free.
    EXPECT_EQ(free_vhci_port(ports, UsbSpeed::HIGH), 1);
    // Full-speed devices use the "hs" hub too, so the answer is the same as for high speed. A
    // SUPER device needs the "ss" hub and gets port 15, as the column is read as a decimal number.
    EXPECT_EQ(free_vhci_port(ports, UsbSpeed::FULL), 1);
    EXPECT_EQ(free_vhci_port(ports, UsbSpeed::SUPER), 15);
    // The single port is in use, so the answer is -1. The text has no line with column names here,
    // and the port is read all the same.
    EXPECT_EQ(
        free_vhci_port(parse_vhci_status("hs  0000 006 003 00010002 000003 1-1\n"), UsbSpeed::HIGH),
        -1);
}

}  // namespace
}  // namespace qvx::usbip
