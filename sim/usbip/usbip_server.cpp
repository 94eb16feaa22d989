#include "sim/usbip/usbip_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>

#include "sim/usbip/camera_descriptors.h"
#include "sim/usbip/camera_usb_device.h"
#include "sim/usbip/pending_table.h"

namespace qvx::usbip {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t URB_SHORT_NOT_OK = 0x0001;
constexpr std::int32_t URB_EREMOTEIO = -121;
constexpr std::uint32_t MAX_ISO_PACKETS = 1024;
constexpr std::size_t ISO_DESCRIPTOR_BYTES = 16;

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

struct Outgoing {
    HeaderBytes header{};
    std::vector<std::uint8_t> payload;
};

}  // namespace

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
    }
    return "?";
}

// The URB traffic of one imported connection.
struct UsbipServer::Session {
    Session(int socket, const ExportSetup& export_setup, CameraFunction& camera_function)
        : fd(socket),
          setup(export_setup),
          camera(camera_function),
          device(export_setup.speed, camera_function) {}

    int fd;
    const ExportSetup& setup;
    CameraFunction& camera;
    CameraUsbDevice device;

    std::mutex mutex;
    std::condition_variable bulk_wake;
    std::condition_variable writer_wake;
    PendingTable table;
    std::deque<Outgoing> outgoing;
    bool ending = false;
    bool flush_before_end = false;
    ConnectionEnd end_reason = ConnectionEnd::CLIENT_CLOSED;

    void trace(const std::string& line) const {
        if (setup.trace) setup.trace(line);
    }

    // Ends the connection. With `flush`, the replies already queued are sent first (the camera
    // answered the read, then went away); otherwise they are dropped, as a pulled cable drops
    // them.
    void end(ConnectionEnd reason, bool flush) {
        {
            std::lock_guard lock(mutex);
            if (ending) return;
            ending = true;
            flush_before_end = flush;
            end_reason = reason;
            if (!flush) outgoing.clear();
        }
        bulk_wake.notify_all();
        writer_wake.notify_all();
        if (!flush) ::shutdown(fd, SHUT_RDWR);
        trace(std::string("end: ") + describe(reason));
    }

    // Called with `mutex` held.
    void queue_locked(const UrbHeader& header, std::vector<std::uint8_t> payload = {}) {
        if (ending && !flush_before_end) return;
        outgoing.push_back({encode_header(header), std::move(payload)});
        writer_wake.notify_one();
    }

    void queue_submit_reply(std::uint32_t seqnum, std::int32_t status, std::uint32_t actual,
                            std::vector<std::uint8_t> data) {
        trace("ret_submit seq=" + std::to_string(seqnum) + " status=" + std::to_string(status) +
              " actual=" + std::to_string(actual));
        std::lock_guard lock(mutex);
        queue_locked(make_submit_reply(seqnum, status, actual), std::move(data));
    }

    void writer_loop() {
        for (;;) {
            Outgoing message;
            {
                std::unique_lock lock(mutex);
                writer_wake.wait(lock, [&] { return !outgoing.empty() || ending; });
                if (outgoing.empty() || (ending && !flush_before_end)) break;
                message = std::move(outgoing.front());
                outgoing.pop_front();
            }
            if (!write_all(fd, message.header, message.payload)) {
                end(ConnectionEnd::CLIENT_CLOSED, false);
                return;
            }
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    void bulk_loop() {
        std::unique_lock lock(mutex);
        while (!ending) {
            const auto deadline = camera.unplug_deadline();
            const auto now = Clock::now();
            if (deadline && now >= *deadline) {
                lock.unlock();
                end(ConnectionEnd::UNPLUGGED, false);
                return;
            }
            const auto wait = [&](std::optional<Clock::time_point> until) {
                if (deadline && (!until || *deadline < *until)) until = deadline;
                if (until) {
                    bulk_wake.wait_until(lock, *until);
                } else {
                    bulk_wake.wait(lock);
                }
            };
            PendingRead* read = table.oldest();
            if (!read) {
                wait(std::nullopt);
                continue;
            }
            if (device.halted(CAMERA_BULK_IN)) {
                const auto taken = table.begin_completion();
                const std::uint32_t seqnum = taken->seqnum;
                queue_locked(make_submit_reply(seqnum, URB_EPIPE, 0));
                answer_deferred_unlinks_locked(seqnum);
                continue;
            }
            if (!read->planned) {
                const BulkInPlan plan = camera.plan_bulk_in(read->length);
                read->planned = true;
                read->held = plan.kind == BulkInPlan::Kind::HOLD;
                read->due = now + std::chrono::microseconds(plan.delay_us);
                if (read->held) trace("hold seq=" + std::to_string(read->seqnum));
            }
            if (read->held) {
                wait(std::nullopt);  // until it is unlinked (or the connection ends)
                continue;
            }
            if (now < read->due) {
                wait(read->due);
                continue;
            }
            const PendingRead taken = *table.begin_completion();
            lock.unlock();
            complete_read(taken);
            lock.lock();
            if (camera.unplugged()) {
                lock.unlock();
                end(ConnectionEnd::UNPLUGGED, true);
                return;
            }
        }
    }

    // Called with `mutex` held, after the request's reply was queued.
    void answer_deferred_unlinks_locked(std::uint32_t seqnum) {
        for (std::uint32_t unlink : table.finish(seqnum))
            queue_locked(make_unlink_reply(unlink, URB_OK));
    }

    void complete_read(const PendingRead& read) {
        // A request that is not a whole number of packets ends in a partial packet; the camera
        // sends a full one there (it always has more data), which overflows the host's buffer.
        const std::uint32_t packet = device.bulk_packet();
        const std::uint32_t wanted = std::min(read.length, MAX_BULK_REPLY);
        const std::uint32_t rounded =
            std::min<std::uint32_t>(MAX_BULK_REPLY, (wanted + packet - 1) / packet * packet);
        std::vector<std::uint8_t> data(rounded);
        const std::size_t got = camera.read_bulk_in(data);
        std::int32_t status = URB_OK;
        std::uint32_t actual = static_cast<std::uint32_t>(std::min<std::size_t>(got, rounded));
        if (actual > read.length) {
            status = URB_EOVERFLOW;
            actual = read.length;
        } else if (actual < read.length && (read.transfer_flags & URB_SHORT_NOT_OK) != 0) {
            status = URB_EREMOTEIO;
        }
        data.resize(actual);
        trace("ret_submit seq=" + std::to_string(read.seqnum) +
              " status=" + std::to_string(status) + " actual=" + std::to_string(actual));
        std::lock_guard lock(mutex);
        queue_locked(make_submit_reply(read.seqnum, status, actual), std::move(data));
        answer_deferred_unlinks_locked(read.seqnum);
    }

    // Returns false when the connection must end.
    bool handle_submit(const SubmitCommand& c) {
        if (c.transfer_buffer_length > MAX_TRANSFER_LENGTH) {
            trace("submit with length " + std::to_string(c.transfer_buffer_length) + ": too long");
            end(ConnectionEnd::PROTOCOL_ERROR, false);
            return false;
        }
        std::vector<std::uint8_t> out_data;
        if (!c.is_in() && c.transfer_buffer_length > 0) {
            out_data.resize(c.transfer_buffer_length);
            if (!read_exact(fd, out_data)) return false;
        }
        if (c.is_iso()) {
            // The camera has no isochronous endpoint; skip the packet descriptors and stall.
            if (c.number_of_packets > MAX_ISO_PACKETS) {
                end(ConnectionEnd::PROTOCOL_ERROR, false);
                return false;
            }
            std::vector<std::uint8_t> descriptors(c.number_of_packets * ISO_DESCRIPTOR_BYTES);
            if (!read_exact(fd, descriptors)) return false;
            queue_submit_reply(c.basic.seqnum, URB_EPIPE, 0, {});
            return true;
        }
        const std::uint32_t seqnum = c.basic.seqnum;
        if (c.basic.ep == 0) {
            const SetupPacket request = SetupPacket::from_bytes(c.setup);
            trace("submit seq=" + std::to_string(seqnum) + " ep=0 setup=" + hex_bytes(c.setup));
            ControlResult r = device.control(request, out_data);
            if (r.stall) {
                queue_submit_reply(seqnum, URB_EPIPE, 0, {});
            } else if (request.is_in()) {
                r.data.resize(std::min<std::size_t>(r.data.size(), c.transfer_buffer_length));
                const auto actual = static_cast<std::uint32_t>(r.data.size());
                queue_submit_reply(seqnum, URB_OK, actual, std::move(r.data));
            } else {
                queue_submit_reply(seqnum, URB_OK, static_cast<std::uint32_t>(out_data.size()), {});
            }
            if (camera.unplugged()) {
                end(ConnectionEnd::UNPLUGGED, true);
                return false;
            }
            return true;
        }
        const std::uint8_t address = static_cast<std::uint8_t>(c.basic.ep | (c.is_in() ? 0x80 : 0));
        trace("submit seq=" + std::to_string(seqnum) + " ep=" + std::to_string(c.basic.ep) +
              (c.is_in() ? " in" : " out") + " length=" + std::to_string(c.transfer_buffer_length));
        if (address == CAMERA_BULK_IN) {
            {
                std::lock_guard lock(mutex);
                if (!table.add({seqnum, c.transfer_buffer_length, c.transfer_flags})) {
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
                camera.bulk_out(out_data);
                queue_submit_reply(seqnum, URB_OK, static_cast<std::uint32_t>(out_data.size()), {});
            }
            return true;
        }
        // No such endpoint: the host controller would get no handshake at all.
        queue_submit_reply(seqnum, URB_EPIPE, 0, {});
        return true;
    }

    void handle_unlink(const UnlinkCommand& u) {
        std::int32_t status = URB_OK;
        bool answer_now = true;
        {
            std::lock_guard lock(mutex);
            switch (table.unlink(u.unlink_seqnum, u.basic.seqnum)) {
                case UnlinkOutcome::REMOVED:
                    status = URB_ECONNRESET;
                    break;
                case UnlinkOutcome::AFTER_REPLY:
                    answer_now = false;
                    break;
                case UnlinkOutcome::UNKNOWN:
                    break;
            }
            if (answer_now) queue_locked(make_unlink_reply(u.basic.seqnum, status));
        }
        bulk_wake.notify_all();
        trace("unlink seq=" + std::to_string(u.basic.seqnum) +
              " of seq=" + std::to_string(u.unlink_seqnum) +
              (answer_now ? " status=" + std::to_string(status) : std::string(" after its reply")));
    }

    ConnectionEnd run() {
        std::thread writer([this] { writer_loop(); });
        std::thread bulk([this] { bulk_loop(); });
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (ending) break;
            }
            HeaderBytes bytes{};
            if (!read_exact(fd, bytes)) {
                end(ConnectionEnd::CLIENT_CLOSED, false);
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
                    end(ConnectionEnd::CLIENT_CLOSED, false);
                    break;
                }
            } else if (const auto* unlink = std::get_if<UnlinkCommand>(&*header)) {
                handle_unlink(*unlink);
            } else {
                trace("a reply arrived from the client");
                end(ConnectionEnd::PROTOCOL_ERROR, false);
                break;
            }
        }
        bulk.join();
        writer.join();
        std::lock_guard lock(mutex);
        table.clear();
        return end_reason;
    }
};

UsbipServer::UsbipServer(ExportSetup setup) : setup_(std::move(setup)) {}

UsbipServer::~UsbipServer() {
    stop();
}

ConnectionEnd UsbipServer::serve(FileDescriptor connection) {
    const int fd = connection.get();
    {
        std::lock_guard lock(connections_mutex_);
        if (stopping_.load()) return ConnectionEnd::STOPPED;
        connections_.push_back(fd);
    }
    ConnectionEnd end = ConnectionEnd::CLIENT_CLOSED;
    std::array<std::uint8_t, OP_HEADER_BYTES> op{};
    if (read_exact(fd, op)) {
        const OpHeader header = decode_op_header(op);
        if (header.code == OP_REQ_DEVLIST) {
            std::vector<ExportedDevice> devices;
            if (setup_.present)
                devices.push_back(
                    exported_camera(setup_.speed, setup_.busid, setup_.busnum, setup_.devnum));
            write_all(fd, encode_devlist_reply(devices));
            end = ConnectionEnd::DEVICE_LISTED;
        } else if (header.code == OP_REQ_IMPORT) {
            end = import(fd);
        } else {
            if (setup_.trace) setup_.trace("unknown operation " + std::to_string(header.code));
            end = ConnectionEnd::PROTOCOL_ERROR;
        }
    }
    {
        std::lock_guard lock(connections_mutex_);
        connections_.erase(std::remove(connections_.begin(), connections_.end(), fd),
                           connections_.end());
    }
    if (stopping_.load() && end != ConnectionEnd::DEVICE_LISTED) end = ConnectionEnd::STOPPED;
    ::shutdown(fd, SHUT_RDWR);
    return end;
}

ConnectionEnd UsbipServer::import(int fd) {
    std::array<std::uint8_t, USBIP_BUSID_BYTES> busid_bytes{};
    if (!read_exact(fd, busid_bytes)) return ConnectionEnd::CLIENT_CLOSED;
    const std::string busid = decode_busid(busid_bytes);
    auto refuse = [&](std::uint32_t status, const std::string& why) {
        if (setup_.trace) setup_.trace("import of " + busid + " refused: " + why);
        write_all(fd, encode_import_reply(status, nullptr));
        return ConnectionEnd::IMPORT_REFUSED;
    };
    if (!setup_.present || busid != setup_.busid) return refuse(OP_STATUS_NODEV, "no such device");
    if (imported_.exchange(true)) return refuse(OP_STATUS_DEV_BUSY, "already imported");
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{imported_};

    std::unique_ptr<CameraFunction> camera = setup_.make_camera ? setup_.make_camera() : nullptr;
    std::string why = "no camera";
    if (!camera || !camera->attach(&why)) return refuse(OP_STATUS_DEV_ERR, why);
    const ExportedDevice exported =
        exported_camera(setup_.speed, setup_.busid, setup_.busnum, setup_.devnum);
    if (!write_all(fd, encode_import_reply(OP_STATUS_OK, &exported.device)))
        return ConnectionEnd::CLIENT_CLOSED;
    if (setup_.trace) setup_.trace("imported " + busid);
    Session session(fd, setup_, *camera);
    if (stopping_.load()) return ConnectionEnd::STOPPED;
    return session.run();
}

ConnectionEnd UsbipServer::run(FileDescriptor listener, bool once) {
    listener_fd_.store(listener.get());
    if (stopping_.load()) return ConnectionEnd::STOPPED;
    std::mutex done_mutex;
    ConnectionEnd last_import = ConnectionEnd::STOPPED;
    bool import_ended = false;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers;
    while (!stopping_.load()) {
        const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;  // stop() shut the listener down
        }
        // Threads of connections that have ended are joined as new ones come.
        std::erase_if(workers, [](Worker& w) {
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers.push_back(
            {std::thread([this, fd, once, done, &done_mutex, &last_import, &import_ended] {
                 const ConnectionEnd end = serve(FileDescriptor(fd));
                 if (end != ConnectionEnd::DEVICE_LISTED && end != ConnectionEnd::IMPORT_REFUSED) {
                     {
                         std::lock_guard lock(done_mutex);
                         last_import = end;
                         import_ended = true;
                     }
                     if (once) stop();
                 }
                 done->store(true);
             }),
             done});
    }
    stop();
    for (auto& w : workers) w.thread.join();
    listener_fd_.store(-1);
    std::lock_guard lock(done_mutex);
    return import_ended ? last_import : ConnectionEnd::STOPPED;
}

void UsbipServer::stop() {
    std::lock_guard lock(connections_mutex_);
    stopping_.store(true);
    if (const int l = listener_fd_.load(); l >= 0) ::shutdown(l, SHUT_RDWR);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace qvx::usbip
