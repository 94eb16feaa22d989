/*
 * Serves a simulated USB camera to USB/IP clients over sockets. An accept loop hands connections
 * to threads that answer a device list or an import request, and one import at a time gets
 * through. An imported connection runs on three threads: its own thread reads commands, a second
 * completes bulk reads when the camera's plan makes them due, and a third writes the queued
 * replies. They share the table of pending reads, the reply queue and the end state under one
 * mutex. The first end recorded gives the reason, and stopping shuts sockets down so that blocked
 * calls return.
 */
#include "sim/usbip/usbip_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "sim/usbip/camera_descriptors.h"
#include "sim/usbip/camera_usb_device.h"
#include "sim/usbip/pending_table.h"

namespace qvx::usbip {

namespace {

using Clock = std::chrono::steady_clock;

// Linux's transfer flag by which the host asks that a read shorter than its buffer be reported as
// an error; complete_read() then answers with URB_EREMOTEIO instead of URB_OK.
constexpr std::uint32_t URB_SHORT_NOT_OK = 0x0001;
constexpr std::int32_t URB_EREMOTEIO = -121;
// Caps what one submit can make handle_submit() allocate and skip: 1024 descriptors of 16 bytes
// are 16384 bytes.
constexpr std::uint32_t MAX_ISO_PACKETS = 1024;
constexpr std::size_t ISO_DESCRIPTOR_BYTES = 16;

// Two hex digits per byte with a space between, so {0x80, 0x06} gives "80 06". The buffer holds
// the two digits and the terminating zero.
std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    char b[4];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        if (!out.empty()) out += ' ';
        out += b;
    }
    return out;
}

// One reply ready to send. Header and payload stay together as one queue entry, so the replies of
// different requests cannot interleave on the stream.
struct Outgoing {
    HeaderBytes header{};
    std::vector<std::uint8_t> payload;
    std::size_t bytes() const { return header.size() + payload.size(); }
};

// A time-out of ServerLimits as real time.
std::chrono::microseconds patience(std::uint32_t ms) {
    // Zero stays exactly zero and is not scaled, because wait_for_room() reads a zero duration as
    // "wait without a limit".
    return ms == 0 ? std::chrono::microseconds{0} : platform::scaled(std::chrono::milliseconds(ms));
}

// What a bulk read may add to the replies owed: its header and at most one frame of data.
std::size_t reply_reservation(std::uint32_t length) {
    // A read of 100 bytes sets aside 48 + 100 = 148 bytes. The cap matches the one in
    // complete_read(), so a huge requested length does not reserve more data than a reply can
    // carry.
    return USBIP_HEADER_BYTES + std::min(length, MAX_BULK_REPLY);
}

}  // namespace

// The texts go into the trace only. The switch has no default label, which lets a compiler warn
// when an enumerator is added without its text.
const char* describe(ConnectionEnd end) {
    switch (end) {
        case ConnectionEnd::DEVICE_LISTED:
            return "device list sent";
        case ConnectionEnd::IMPORT_REFUSED:
            return "import refused";
        case ConnectionEnd::CLIENT_CLOSED:
            return "closed by the client";
        case ConnectionEnd::UNPLUGGED:
            return "camera unplugged";
        case ConnectionEnd::STOPPED:
            return "server stopped";
        case ConnectionEnd::PROTOCOL_ERROR:
            return "protocol error";
        case ConnectionEnd::TIMED_OUT:
            return "timed out";
    }
    // Reached only by a value outside the enumerators handled above.
    return "?";
}

// The URB traffic of one imported connection.
struct UsbipServer::Session {
    // Keeps references to the setup and the camera, so both must outlive the session. The socket
    // is borrowed too: the session shuts it down but leaves closing it to the owner.
    Session(int socket, const ExportSetup& export_setup, CameraFunction& camera_function)
        : fd(socket),
          setup(export_setup),
          camera(camera_function),
          device(export_setup.speed, camera_function) {}

    int fd;
    const ExportSetup& setup;
    CameraFunction& camera;
    CameraUsbDevice device;

    // Guards the table, the queue, the byte count and the end state. It is released around socket
    // calls and while the camera fills a read, so a slow client or camera does not hold up the
    // other threads. It is not recursive: end() and queue_submit_reply() lock it themselves and
    // must be called without it.
    std::mutex mutex;
    // Wakes the bulk thread when a read is added, an unlink arrives or the connection ends; its
    // timed waits cover due reads and the unplug deadline.
    std::condition_variable bulk_wake;
    std::condition_variable writer_wake;
    std::condition_variable reader_wake;  // the client took replies: its commands may be read
    PendingTable table;
    std::deque<Outgoing> outgoing;
    std::size_t queued_bytes = 0;  // of `outgoing`, and of the message being written
    // Goes from false to true once and stays there. Threads test it again after each wait, since a
    // wake-up alone does not say what changed.
    bool ending = false;
    bool flush_before_end = false;
    ConnectionEnd end_reason = ConnectionEnd::CLIENT_CLOSED;

    // Runs on the reader, writer and bulk threads, at times with `mutex` held, so the callback has
    // to cope with concurrent calls and should return quickly.
    void trace(const std::string& line) const {
        if (setup.trace) setup.trace(line);
    }

    // Ends the connection. With `flush`, the replies already queued are sent first (the camera
    // answered the read, then went away); otherwise they are dropped, as a pulled cable drops
    // them.
    void end(ConnectionEnd reason, bool flush) {
        {
            std::lock_guard lock(mutex);
            // The first caller wins. A later call, such as the reader finding the socket shut
            // after an unplug, changes neither the reason nor the flush choice.
            if (ending) return;
            ending = true;
            flush_before_end = flush;
            end_reason = reason;
            if (!flush) {
                // Subtracts just the messages still in the queue. One that the writer has already
                // popped remains counted until writer_loop() subtracts it, so no message is taken
                // off twice.
                for (const auto& m : outgoing) queued_bytes -= m.bytes();
                outgoing.clear();
            }
        }
        bulk_wake.notify_all();
        writer_wake.notify_all();
        reader_wake.notify_all();
        // Makes a reader or writer blocked on the socket return. With a flush the socket must stay
        // usable for the remaining replies, so the writer shuts it down once the queue is empty.
        if (!flush) ::shutdown(fd, SHUT_RDWR);
        trace(std::string("end: ") + describe(reason));
    }

    // Reply bytes owed to the client: queued, being written, and set aside for waiting reads.
    // Called with `mutex` held.
    std::size_t owed_locked() const { return queued_bytes + table.reserved_bytes(); }

    // Called with `mutex` held.
    void queue_locked(const UrbHeader& header, std::vector<std::uint8_t> payload = {}) {
        // Once the connection ends without a flush, new replies are dropped. During a flush they
        // are still accepted, so the reply to a request and the unlinks that waited for it can go
        // out together.
        if (ending && !flush_before_end) return;
        outgoing.push_back({encode_header(header), std::move(payload)});
        // Counted from the stored entry, as `payload` has been moved from by now. A reply with 512
        // bytes of data adds 48 + 512 = 560.
        queued_bytes += outgoing.back().bytes();
        writer_wake.notify_one();
    }

    // Blocks the reading of commands while the client owes the limit, until it has taken enough
    // replies. False when the connection ends meanwhile (or must: nothing was taken for the idle
    // time-out, as happens when the client keeps reads held that it never unlinks).
    bool wait_for_room() {
        // A limit of 0 turns the pause off. The check comes before a command is read, so a single
        // command may carry the total past the limit: with a limit of 1000 and 999 bytes owed, one
        // more is still read.
        const std::size_t limit = setup.limits.max_owed_bytes;
        std::unique_lock lock(mutex);
        if (ending) return false;
        if (limit == 0 || owed_locked() < limit) return true;
        const std::size_t owed = owed_locked();
        // Unlocked for the trace callback, so the state may change meanwhile; the loop below
        // therefore tests everything afresh.
        lock.unlock();
        trace("reading paused: " + std::to_string(owed) + " bytes owed to the client");
        lock.lock();
        const auto idle = patience(setup.limits.idle_timeout_ms);
        for (;;) {
            if (ending) return false;
            if (owed_locked() < limit) return true;
            // Taken anew on each pass, so the client must make progress within each idle period
            // rather than clear the whole debt within one. If 4096 bytes were owed and 4048 are
            // left at the time-out, another period begins.
            const std::size_t before = owed_locked();
            if (idle.count() == 0) {
                reader_wake.wait(lock);
            } else if (reader_wake.wait_for(lock, idle) == std::cv_status::timeout && !ending &&
                       owed_locked() >= before) {
                // end() takes the mutex itself, so it has to be free here.
                lock.unlock();
                trace("the client took no reply for " +
                      std::to_string(setup.limits.idle_timeout_ms) + " ms");
                end(ConnectionEnd::TIMED_OUT, false);
                return false;
            }
        }
    }

    void queue_submit_reply(std::uint32_t seqnum, std::int32_t status, std::uint32_t actual,
                            std::vector<std::uint8_t> data) {
        // Traced before the lock is taken, which keeps the callback out of the critical section.
        trace("ret_submit seq=" + std::to_string(seqnum) + " status=" + std::to_string(status) +
              " actual=" + std::to_string(actual));
        std::lock_guard lock(mutex);
        queue_locked(make_submit_reply(seqnum, status, actual), std::move(data));
    }

    // Sends replies in queue order. This thread alone writes to the socket once URB traffic runs,
    // so replies need no further write lock.
    void writer_loop() {
        const auto limit = patience(setup.limits.write_timeout_ms);
        for (;;) {
            Outgoing message;
            {
                std::unique_lock lock(mutex);
                writer_wake.wait(lock, [&] { return !outgoing.empty() || ending; });
                // On a flush the loop carries on until the queue is empty; on any other end it
                // stops at once, even with messages left.
                if (outgoing.empty() || (ending && !flush_before_end)) break;
                message = std::move(outgoing.front());
                outgoing.pop_front();
            }
            // Written without the mutex, because a client that reads slowly can block this call
            // for up to the time-out. The message still counts in `queued_bytes` meanwhile, so
            // wait_for_room() sees it as owed.
            const IoResult written = write_all_within(fd, message.header, message.payload, limit);
            {
                std::lock_guard lock(mutex);
                queued_bytes -= message.bytes();
            }
            // Follows the subtraction, so that a reader paused in wait_for_room() sees the smaller
            // total. It is also sent after a failed write.
            reader_wake.notify_all();
            if (written == IoResult::TIMED_OUT) {
                trace("the client took no byte of a reply for " +
                      std::to_string(setup.limits.write_timeout_ms) + " ms");
                end(ConnectionEnd::TIMED_OUT, false);
                break;
            }
            if (written != IoResult::DONE) {
                end(ConnectionEnd::CLIENT_CLOSED, false);
                break;
            }
        }
        // Also after a flush that failed (end() had already been called): the reader must wake.
        ::shutdown(fd, SHUT_RDWR);
    }

    // Answers pending reads strictly from the oldest on. Each pass looks at the state from the
    // start, as unlinks, new reads or an end may have come in while the mutex was free.
    void bulk_loop() {
        std::unique_lock lock(mutex);
        while (!ending) {
            // The camera may go away with no read pending, so the deadline is tested ahead of the
            // table and also bounds the waits below.
            const auto deadline = camera.unplug_deadline();
            const auto now = Clock::now();
            if (deadline && now >= *deadline) {
                lock.unlock();
                end(ConnectionEnd::UNPLUGGED, false);
                return;
            }
            const auto wait = [&](std::optional<Clock::time_point> until) {
                // Uses the earlier of the two times: with a read due in 5 ms and an unplug in 3
                // ms, the thread wakes after 3 ms and ends the connection.
                if (deadline && (!until || *deadline < *until)) until = deadline;
                if (until) {
                    bulk_wake.wait_until(lock, *until);
                } else {
                    bulk_wake.wait(lock);
                }
            };
            // Points into the table and is valid for this pass only: waiting releases the mutex,
            // and an unlink may then remove the entry. That is why each wait is followed by
            // `continue`.
            PendingRead* read = table.oldest();
            if (!read) {
                wait(std::nullopt);
                continue;
            }
            // Comes before planning, so a stalled endpoint uses up none of the camera's plans. One
            // read fails per pass, which empties the table oldest first for as long as the halt
            // lasts.
            if (device.halted(CAMERA_BULK_IN)) {
                const auto taken = table.begin_completion();
                const std::uint32_t seqnum = taken->seqnum;
                queue_locked(make_submit_reply(seqnum, URB_EPIPE, 0));
                answer_deferred_unlinks_locked(seqnum);
                continue;
            }
            // The same read is seen again after each wake-up, so its plan is made once; planning
            // anew would push the due time back each time. Seen at 10 ms with a delay of 2000 us,
            // it is due at 12 ms however often the thread wakes.
            if (!read->planned) {
                const BulkInPlan plan = camera.plan_bulk_in(read->length);
                read->planned = true;
                read->held = plan.kind == BulkInPlan::Kind::HOLD;
                read->due = now + std::chrono::microseconds(plan.delay_us);
                if (read->held) trace("hold seq=" + std::to_string(read->seqnum));
            }
            // A held read stays the oldest entry, so the reads queued after it wait as well.
            if (read->held) {
                wait(std::nullopt);  // until it is unlinked (or the connection ends)
                continue;
            }
            if (now < read->due) {
                wait(read->due);
                continue;
            }
            // A copy, since complete_read() runs without the mutex. An unlink that arrives during
            // that time is deferred by the table and answered after this read's reply.
            const PendingRead taken = *table.begin_completion();
            lock.unlock();
            complete_read(taken);
            lock.lock();
            // Looked at after the reply is queued, so data the camera delivered just before going
            // away still reaches the client through the flush.
            if (camera.unplugged()) {
                lock.unlock();
                end(ConnectionEnd::UNPLUGGED, true);
                return;
            }
        }
    }

    // Called with `mutex` held, after the request's reply was queued.
    void answer_deferred_unlinks_locked(std::uint32_t seqnum) {
        // The submit reply must already be in the queue: the client then sees the request complete
        // before it learns, with status 0, that the unlink came too late.
        for (std::uint32_t unlink : table.finish(seqnum))
            queue_locked(make_unlink_reply(unlink, URB_OK));
    }

    void complete_read(const PendingRead& read) {
        // A request that is not a whole number of packets ends in a partial packet; the camera
        // sends a full one there (it always has more data), which overflows the host's buffer.
        const std::uint32_t packet = device.bulk_packet();
        // With 512-byte packets and a cap of at least 1024, a read of 1000 bytes gets a buffer of
        // (1000 + 511) / 512 * 512 = 1024. If the camera fills it, `actual` exceeds 1000, so the
        // reply carries URB_EOVERFLOW and the first 1000 bytes. A read of 1024 filled the same way
        // completes with URB_OK.
        const std::uint32_t wanted = std::min(read.length, MAX_BULK_REPLY);
        const std::uint32_t rounded =
            std::min<std::uint32_t>(MAX_BULK_REPLY, (wanted + packet - 1) / packet * packet);
        std::vector<std::uint8_t> data(rounded);
        const std::size_t got = camera.read_bulk_in(data);
        std::int32_t status = URB_OK;
        std::uint32_t actual = static_cast<std::uint32_t>(std::min<std::size_t>(got, rounded));
        if (actual > read.length) {
            status = URB_EOVERFLOW;
            // The reply must not hold more than the host's buffer; the surplus is cut off by the
            // resize below.
            actual = read.length;
        } else if (actual < read.length && (read.transfer_flags & URB_SHORT_NOT_OK) != 0) {
            status = URB_EREMOTEIO;
        }
        data.resize(actual);
        trace("ret_submit seq=" + std::to_string(read.seqnum) +
              " status=" + std::to_string(status) + " actual=" + std::to_string(actual));
        // One lock covers the reply and the deferred unlinks, so nothing gets between them in the
        // queue.
        std::lock_guard lock(mutex);
        queue_locked(make_submit_reply(read.seqnum, status, actual), std::move(data));
        answer_deferred_unlinks_locked(read.seqnum);
    }

    // Reads the bytes that follow a command; false (the connection ended) when they do not come.
    bool read_rest(std::span<std::uint8_t> bytes) {
        // The command's header has already arrived, so a client that stops here has left a message
        // half sent. The stream cannot be picked up again, and any result but DONE ends the
        // connection.
        const IoResult r = read_exact_within(fd, bytes, patience(setup.limits.idle_timeout_ms));
        if (r == IoResult::DONE) return true;
        end(r == IoResult::TIMED_OUT ? ConnectionEnd::TIMED_OUT : ConnectionEnd::CLIENT_CLOSED,
            false);
        return false;
    }

    // Returns false when the connection must end.
    bool handle_submit(const SubmitCommand& c) {
        // The length comes from the client and sizes the allocation below, so it is checked first.
        if (c.transfer_buffer_length > MAX_TRANSFER_LENGTH) {
            trace("submit with length " + std::to_string(c.transfer_buffer_length) + ": too long");
            end(ConnectionEnd::PROTOCOL_ERROR, false);
            return false;
        }
        std::vector<std::uint8_t> out_data;
        // OUT data is read whichever endpoint is addressed, even one that will stall. Left in the
        // stream, those bytes would be taken for the next command header.
        if (!c.is_in() && c.transfer_buffer_length > 0) {
            out_data.resize(c.transfer_buffer_length);
            if (!read_rest(out_data)) return false;
        }
        if (c.is_iso()) {
            // The camera has no isochronous endpoint; skip the packet descriptors and stall.
            if (c.number_of_packets > MAX_ISO_PACKETS) {
                end(ConnectionEnd::PROTOCOL_ERROR, false);
                return false;
            }
            // The product is computed as std::size_t and the count is capped above. The
            // descriptors are read just to reach the next header; their content is not used.
            std::vector<std::uint8_t> descriptors(c.number_of_packets * ISO_DESCRIPTOR_BYTES);
            if (!read_rest(descriptors)) return false;
            queue_submit_reply(c.basic.seqnum, URB_EPIPE, 0, {});
            return true;
        }
        const std::uint32_t seqnum = c.basic.seqnum;
        if (c.basic.ep == 0) {
            // Control requests are carried out here on the reader thread, so they complete in the
            // order they arrive, even while bulk reads wait.
            const SetupPacket request = SetupPacket::from_bytes(c.setup);
            trace("submit seq=" + std::to_string(seqnum) + " ep=0 setup=" + hex_bytes(c.setup));
            ControlResult r = device.control(request, out_data);
            if (r.stall) {
                queue_submit_reply(seqnum, URB_EPIPE, 0, {});
            } else if (request.is_in()) {
                // A device may have more to say than the host has room for: an 18-byte descriptor
                // asked for with a length of 8 goes out as 8 bytes, and `actual` says 8.
                r.data.resize(std::min<std::size_t>(r.data.size(), c.transfer_buffer_length));
                const auto actual = static_cast<std::uint32_t>(r.data.size());
                queue_submit_reply(seqnum, URB_OK, actual, std::move(r.data));
            } else {
                queue_submit_reply(seqnum, URB_OK, static_cast<std::uint32_t>(out_data.size()), {});
            }
            // A control request can itself make the camera go away. Its reply is queued by now and
            // the flush delivers it before the socket is shut down.
            if (camera.unplugged()) {
                end(ConnectionEnd::UNPLUGGED, true);
                return false;
            }
            return true;
        }
        // Puts the direction back into bit 7, as in an endpoint descriptor: endpoint 1 becomes
        // 0x81 for IN and stays 0x01 for OUT.
        const std::uint8_t address = static_cast<std::uint8_t>(c.basic.ep | (c.is_in() ? 0x80 : 0));
        trace("submit seq=" + std::to_string(seqnum) + " ep=" + std::to_string(c.basic.ep) +
              (c.is_in() ? " in" : " out") + " length=" + std::to_string(c.transfer_buffer_length));
        if (address == CAMERA_BULK_IN) {
            {
                std::lock_guard lock(mutex);
                // Left to the bulk thread instead of being answered here, so the reader can go on
                // to later commands, including the unlink that may cancel this very read. The
                // reservation makes the future reply count as owed from now on.
                PendingRead read{seqnum, c.transfer_buffer_length, c.transfer_flags};
                read.reserved = reply_reservation(c.transfer_buffer_length);
                if (!table.add(read)) {
                    trace("submit seq=" + std::to_string(seqnum) + " is already pending");
                }
            }
            bulk_wake.notify_all();
            return true;
        }
        if (address == CAMERA_BULK_OUT) {
            if (device.halted(CAMERA_BULK_OUT)) {
                queue_submit_reply(seqnum, URB_EPIPE, 0, {});
            } else {
                // Handled on the reader thread, so OUT transfers reach the camera in the order
                // sent. The reply reports the whole length as taken.
                camera.bulk_out(out_data);
                queue_submit_reply(seqnum, URB_OK, static_cast<std::uint32_t>(out_data.size()), {});
            }
            return true;
        }
        // No such endpoint: the host controller would get no handshake at all.
        queue_submit_reply(seqnum, URB_EPIPE, 0, {});
        return true;
    }

    // Settles a race with the bulk thread. A read still waiting is removed and gets no submit
    // reply, just this answer with URB_ECONNRESET. A read being completed defers the answer until
    // its reply is queued. A seqnum not in the table, for example one already answered, gives
    // status 0.
    void handle_unlink(const UnlinkCommand& u) {
        std::int32_t status = URB_OK;
        bool answer_now = true;
        {
            std::lock_guard lock(mutex);
            switch (table.unlink(u.unlink_seqnum, u.basic.seqnum)) {
                case UnlinkOutcome::REMOVED:
                    status = URB_ECONNRESET;
                    reader_wake.notify_all();
                    break;
                case UnlinkOutcome::AFTER_REPLY:
                    answer_now = false;
                    break;
                case UnlinkOutcome::UNKNOWN:
                    break;
            }
            if (answer_now) queue_locked(make_unlink_reply(u.basic.seqnum, status));
        }
        // The bulk thread may be sleeping on the read just removed, perhaps a held one with no due
        // time, and has to look for the next oldest.
        bulk_wake.notify_all();
        trace("unlink seq=" + std::to_string(u.basic.seqnum) +
              " of seq=" + std::to_string(u.unlink_seqnum) +
              (answer_now ? " status=" + std::to_string(status) : std::string(" after its reply")));
    }

    // Starts the writer and bulk threads. False, with the reason, when the system has no thread
    // to give: the caller refuses the import, and nothing has been sent.
    bool start(std::string& why) {
        try {
            // The bulk thread first: it leaves the socket alone when it is told to end, where
            // the writer would shut it down.
            bulk = std::thread([this] { bulk_loop(); });
            writer = std::thread([this] { writer_loop(); });
            return true;
        } catch (const std::system_error& e) {
            why = std::string("cannot start the connection's threads: ") + e.what();
            {
                // Ends the bulk thread if it started, without shutting the socket down: the
                // refusal still has to reach the client.
                std::lock_guard lock(mutex);
                // Set directly because end() would shut the socket down. If the bulk thread did
                // start, it sees the flag and leaves.
                ending = true;
                end_reason = ConnectionEnd::IMPORT_REFUSED;
            }
            bulk_wake.notify_all();
            writer_wake.notify_all();
            // Both threads are gone before the caller writes its refusal, and the destructor then
            // finds nothing to end.
            join();
            return false;
        }
    }

    void join() {
        // A thread that never started or was joined before is not joinable, so this may be called
        // again at no cost.
        if (bulk.joinable()) bulk.join();
        if (writer.joinable()) writer.join();
    }

    // Covers exits that skipped join(). Destroying a std::thread that is still joinable terminates
    // the program, so threads left over are ended and joined here; an end recorded earlier keeps
    // its reason.
    ~Session() {
        if (!writer.joinable() && !bulk.joinable()) return;
        end(ConnectionEnd::STOPPED, false);
        join();
    }

    std::thread writer;
    std::thread bulk;

    // Reads and dispatches the commands on the calling thread until the connection ends.
    ConnectionEnd run() {
        const auto idle = patience(setup.limits.idle_timeout_ms);
        for (;;) {
            // Tested before each command, so a client that does not collect its replies stops
            // being read and is held back by TCP's own flow control.
            if (!wait_for_room()) break;
            HeaderBytes bytes{};
            if (const IoResult r = read_exact_within(fd, bytes, idle); r != IoResult::DONE) {
                if (r == IoResult::TIMED_OUT) {
                    trace("no command for " + std::to_string(setup.limits.idle_timeout_ms) + " ms");
                    end(ConnectionEnd::TIMED_OUT, false);
                } else {
                    end(ConnectionEnd::CLIENT_CLOSED, false);
                }
                break;
            }
            const auto header = decode_header(bytes);
            if (!header) {
                trace("unknown command " + hex_bytes(std::span(bytes).first(4)));
                end(ConnectionEnd::PROTOCOL_ERROR, false);
                break;
            }
            if (const auto* submit = std::get_if<SubmitCommand>(&*header)) {
                if (!handle_submit(*submit)) {
                    // Mostly a formality: where handle_submit() returns false it has already
                    // called end(), and that first reason stands.
                    end(ConnectionEnd::CLIENT_CLOSED, false);
                    break;
                }
            } else if (const auto* unlink = std::get_if<UnlinkCommand>(&*header)) {
                handle_unlink(*unlink);
            } else {
                // The decoder also accepts the two reply headers, which travel only from server to
                // client.
                trace("a reply arrived from the client");
                end(ConnectionEnd::PROTOCOL_ERROR, false);
                break;
            }
        }
        // Lets the writer finish a flush. After an unplug with replies queued, the writer sends
        // them and shuts the socket down, the reader's blocked read returns, and the reason
        // reported is still the unplug. With both threads gone, the table can be cleared.
        join();
        std::lock_guard lock(mutex);
        table.clear();
        return end_reason;
    }
};

UsbipServer::UsbipServer(ExportSetup setup) : setup_(std::move(setup)) {}

// stop() gives the signal without waiting, so a run() or serve() on another thread must have
// returned before the server is destroyed.
UsbipServer::~UsbipServer() {
    stop();
}

ConnectionEnd UsbipServer::serve(FileDescriptor connection) {
    const int fd = connection.get();
    {
        // The test and the registration share the mutex that stop() holds. Either this connection
        // sees `stopping_`, or stop() finds its descriptor in the list and shuts it down; it
        // cannot slip between the two.
        std::lock_guard lock(connections_mutex_);
        if (stopping_.load()) return ConnectionEnd::STOPPED;
        connections_.push_back(fd);
    }
    ConnectionEnd end = ConnectionEnd::CLIENT_CLOSED;
    const auto handshake = patience(setup_.limits.handshake_timeout_ms);
    std::array<std::uint8_t, OP_HEADER_BYTES> op{};
    const IoResult got = read_exact_within(fd, op, handshake);
    if (got == IoResult::DONE) {
        const OpHeader header = decode_op_header(op);
        if (header.code == OP_REQ_DEVLIST) {
            std::vector<ExportedDevice> devices;
            if (setup_.present)
                devices.push_back(
                    exported_camera(setup_.speed, setup_.busid, setup_.busnum, setup_.devnum));
            write_all_within(fd, encode_devlist_reply(devices), {},
                             patience(setup_.limits.write_timeout_ms));
            end = ConnectionEnd::DEVICE_LISTED;
        } else if (header.code == OP_REQ_IMPORT) {
            end = import(fd);
        } else {
            trace("unknown operation " + std::to_string(header.code));
            end = ConnectionEnd::PROTOCOL_ERROR;
        }
    } else if (got == IoResult::TIMED_OUT) {
        trace("no request within " + std::to_string(setup_.limits.handshake_timeout_ms) + " ms");
        end = ConnectionEnd::TIMED_OUT;
    }
    {
        std::lock_guard lock(connections_mutex_);
        // Removed while the descriptor is still open. Were it closed first, the number could be
        // reused and stop() would shut down an unrelated socket.
        connections_.erase(std::remove(connections_.begin(), connections_.end(), fd),
                           connections_.end());
    }
    // stop() shows up in the handlers as a closed connection, so the reason is corrected here. A
    // device list that was answered keeps its own result.
    if (stopping_.load() && end != ConnectionEnd::DEVICE_LISTED) end = ConnectionEnd::STOPPED;
    ::shutdown(fd, SHUT_RDWR);
    return end;
}

ConnectionEnd UsbipServer::import(int fd) {
    std::array<std::uint8_t, USBIP_BUSID_BYTES> busid_bytes{};
    switch (read_exact_within(fd, busid_bytes, patience(setup_.limits.handshake_timeout_ms))) {
        case IoResult::DONE:
            break;
        case IoResult::TIMED_OUT:
            trace("no bus id within " + std::to_string(setup_.limits.handshake_timeout_ms) + " ms");
            return ConnectionEnd::TIMED_OUT;
        case IoResult::CLOSED:
            return ConnectionEnd::CLIENT_CLOSED;
    }
    const std::string busid = decode_busid(busid_bytes);
    const auto reply_patience = patience(setup_.limits.write_timeout_ms);
    // `status` is what the client receives; `why` goes to the trace only.
    auto refuse = [&](std::uint32_t status, const std::string& why) {
        trace("import of " + busid + " refused: " + why);
        write_all_within(fd, encode_import_reply(status, nullptr), {}, reply_patience);
        return ConnectionEnd::IMPORT_REFUSED;
    };
    if (!setup_.present || busid != setup_.busid) return refuse(OP_STATUS_NODEV, "no such device");
    // The exchange tests and claims in one step, so of two simultaneous imports just one goes on.
    // The loser returns before `release` exists and so cannot clear the winner's claim.
    if (imported_.exchange(true)) return refuse(OP_STATUS_DEV_BUSY, "already imported");
    // Declared ahead of the camera and the session and therefore destroyed after them: the next
    // import cannot begin until this one's threads and camera are gone, whichever return is taken.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{imported_};

    std::unique_ptr<CameraFunction> camera = setup_.make_camera ? setup_.make_camera() : nullptr;
    std::string why = "no camera";
    if (!camera || !camera->attach(&why)) return refuse(OP_STATUS_DEV_ERR, why);
    Session session(fd, setup_, *camera);
    // The threads first: a system out of threads refuses the import instead of ending the
    // program, and the client has not been told that the device is there.
    if (!session.start(why)) return refuse(OP_STATUS_DEV_ERR, why);
    const ExportedDevice exported =
        exported_camera(setup_.speed, setup_.busid, setup_.busnum, setup_.devnum);
    // Written directly from this thread although the writer is running. The two cannot mix,
    // because replies are queued in answer to commands, and none is read before session.run().
    if (write_all_within(fd, encode_import_reply(OP_STATUS_OK, &exported.device), {},
                         reply_patience) != IoResult::DONE) {
        session.end(ConnectionEnd::CLIENT_CLOSED, false);
        session.join();
        return ConnectionEnd::CLIENT_CLOSED;
    }
    trace("imported " + busid);
    if (stopping_.load()) {
        session.end(ConnectionEnd::STOPPED, false);
        session.join();
        return ConnectionEnd::STOPPED;
    }
    return session.run();
}

ConnectionEnd UsbipServer::run(FileDescriptor listener, bool once) {
    // Published before `stopping_` is tested, while stop() sets the flag before it reads the
    // descriptor. Whichever comes first, either the test below sees the stop or stop() shuts the
    // listener down and accept4() returns.
    listener_fd_.store(listener.get());
    if (stopping_.load()) return ConnectionEnd::STOPPED;
    std::mutex done_mutex;
    ConnectionEnd last_import = ConnectionEnd::STOPPED;
    bool import_ended = false;
    // The flag is shared with the thread, which needs an address that stays put while the vector
    // moves its elements about.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers;
    std::uint64_t accepted = 0;
    // Threads of connections that have ended are joined as new ones come.
    const auto reap = [&workers] {
        std::erase_if(workers, [](Worker& w) {
            // Just the threads that have set their flag are joined, so the accept loop does not
            // wait for a connection still being served.
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
    };
    // After a failed accept(): a pause that stop() cuts short.
    const auto pause = [this] {
        std::unique_lock lock(connections_mutex_);
        // The predicate is tested under the mutex that stop() holds while setting the flag, so a
        // stop just before the wait is not missed. The retry time is at least 1 ms, so the loop
        // cannot spin on a lasting error.
        stop_wake_.wait_for(lock,
                            patience(std::max<std::uint32_t>(1, setup_.limits.accept_retry_ms)),
                            [this] { return stopping_.load(); });
    };
    while (!stopping_.load()) {
        const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (stopping_.load() || error == EINVAL || error == EBADF || error == ENOTSOCK)
                break;  // stop() shut the listener down (or it is no listener)
            if (error == EINTR || error == ECONNABORTED) continue;
            // Out of files (EMFILE, ENFILE) or memory, or a network error of the connection
            // being accepted: it is not the listener's fault, so serving goes on after a pause
            // (the connection stays queued until there is room for it).
            trace(std::string("accept failed: ") + std::strerror(error) + "; retrying");
            pause();
            continue;
        }
        FileDescriptor connection(fd);
        // Refused connections are numbered too, so a number in the trace stands for one accepted
        // socket.
        const std::uint64_t number = ++accepted;
        reap();
        // Ended workers have just been reaped, so they do not use up a place unless they finish
        // after that. A configured limit of 0 still allows one connection.
        if (workers.size() >= std::max<std::size_t>(1, setup_.limits.max_connections)) {
            trace("connection " + std::to_string(number) +
                  " refused: " + std::to_string(workers.size()) + " connections are being served");
            continue;  // closed as it goes out of scope
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            // Ownership passes as a plain number: release() gives it up here and the thread wraps
            // it in a FileDescriptor again. The locals captured by reference stay valid because
            // run() joins its workers before returning.
            workers.push_back({std::thread([this, fd = connection.release(), number, once, done,
                                            &done_mutex, &last_import, &import_ended] {
                                   const ConnectionEnd end = serve(FileDescriptor(fd));
                                   // A device list or a refused import leaves the result alone and
                                   // does not end a `once` server, so a client may list the
                                   // devices first and import afterwards.
                                   if (end != ConnectionEnd::DEVICE_LISTED &&
                                       end != ConnectionEnd::IMPORT_REFUSED) {
                                       {
                                           std::lock_guard lock(done_mutex);
                                           last_import = end;
                                           import_ended = true;
                                       }
                                       // Works from inside a worker because stop() joins nothing;
                                       // the accept loop wakes up and does the joining.
                                       if (once) stop();
                                   }
                                   done->store(true);
                                   trace("connection " + std::to_string(number) +
                                         " ended: " + describe(end));
                               }),
                               done});
        } catch (const std::system_error& e) {
            // The lambda, and with it the descriptor, was not started: close it here.
            trace("connection " + std::to_string(number) +
                  " refused: cannot start a thread: " + e.what());
            ::close(fd);
        }
    }
    // Needed when the loop ended on a listener error: without it, the joins below would last as
    // long as the clients stayed connected. After a normal stop the repeated call does no harm.
    stop();
    for (auto& w : workers) w.thread.join();
    // From here on the caller may close the listener, and a later stop() must not shut down
    // another socket that got the same number.
    listener_fd_.store(-1);
    std::lock_guard lock(done_mutex);
    return import_ended ? last_import : ConnectionEnd::STOPPED;
}

// Can be called from any thread and more than once. Sockets are shut down and not closed, which
// wakes the calls blocked on them while the descriptors remain with their owners. Nothing here
// resets the flag, so later calls to serve() and run() return STOPPED.
void UsbipServer::stop() {
    {
        std::lock_guard lock(connections_mutex_);
        stopping_.store(true);
        if (const int l = listener_fd_.load(); l >= 0) ::shutdown(l, SHUT_RDWR);
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    stop_wake_.notify_all();
}

}  // namespace qvx::usbip
