// Fuzzes DS_Entry: a run of triplets with random groups, arguments, messages, origins and data -
// structures and capability containers filled with the fuzzer's bytes - against a fresh data
// source whose front hands over a still at once, so that the transfers are reached too.
//
// The application is trusted for what its own structures announce, as a source must trust it:
// every structure is as long as its type, a container as long as its header says (with at most
// 256 items), a memory buffer as long as its Length. Within that, anything goes. File names are
// kept inside a folder of the fuzzer's own.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "twain/containers.h"
#include "twain/data_source.h"
#include "twain/template_bitmap.h"

namespace {

using namespace qvx::twain;

class Quiet : public BoxPresenter {
  public:
    void show(const SourceBox&) override {}
};

class NoManager : public SourceManagerLink {
  public:
    void notify(const TW_IDENTITY&, const TW_IDENTITY&, TW_UINT16) override {}
};

// A grey still of the chosen size, made once.
std::shared_ptr<const ScanPicture> still_of(bool half) {
    const auto make = [](int width, int height) {
        auto still = std::make_shared<ScanPicture>();
        still->width = width;
        still->height = height;
        still->pixels.resize(static_cast<std::size_t>(width) * height * 3);
        for (std::size_t i = 0; i < still->pixels.size(); ++i) {
            still->pixels[i] = static_cast<std::uint8_t>(i * 7);
        }
        return std::shared_ptr<const ScanPicture>(std::move(still));
    };
    static const auto half_still = make(512, 384);
    static const auto quarter_still = make(256, 192);
    return half ? half_still : quarter_still;
}

// A front without camera: enabling it, and every end of a transfer, scans the still at once.
class InstantFront : public ScanFront {
  public:
    InstantFront(ScanSink& sink, bool half) : sink_(sink), still_(still_of(half)) {}
    bool enable(const EnableRequest&) override {
        sink_.deliver_scan(still_);
        return true;
    }
    void disable() override {}
    void scan_released() override { sink_.deliver_scan(still_); }

  private:
    ScanSink& sink_;
    std::shared_ptr<const ScanPicture> still_;
};

// The fuzzer's own folder for the templates, the trace file and the transfer files; removed
// when the fuzzer exits.
class Folder {
  public:
    Folder() {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                               ? "/dev/shm"
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "qvx-twain-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
        for (auto [w, h] : {std::pair{1024, 768}, std::pair{512, 384}, std::pair{256, 192}}) {
            const auto bytes = make_template_file(w, h);
            std::ofstream(path_ / template_name(w, h), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

const std::filesystem::path& folder() {
    static const Folder made;
    return made.path();
}

constexpr TW_UINT16 DATS[] = {
    DAT_NULL,          DAT_CAPABILITY,   DAT_EVENT,         DAT_IDENTITY,     DAT_PARENT,
    DAT_PENDINGXFERS,  DAT_SETUPMEMXFER, DAT_SETUPFILEXFER, DAT_STATUS,       DAT_USERINTERFACE,
    DAT_XFERGROUP,     DAT_IMAGEINFO,    DAT_IMAGELAYOUT,   DAT_IMAGEMEMXFER, DAT_IMAGENATIVEXFER,
    DAT_IMAGEFILEXFER, DAT_CIECOLOR,     DAT_GRAYRESPONSE,  DAT_RGBRESPONSE,  DAT_JPEGCOMPRESSION,
    DAT_PALETTE8,      DAT_EXTIMAGEINFO,
};
constexpr TW_UINT16 MSGS[] = {
    MSG_NULL,    MSG_GET,        MSG_GETCURRENT,   MSG_GETDEFAULT, MSG_GETFIRST,
    MSG_SET,     MSG_RESET,      MSG_QUERYSUPPORT, MSG_XFERREADY,  MSG_OPENDS,
    MSG_CLOSEDS, MSG_USERSELECT, MSG_DISABLEDS,    MSG_ENABLEDS,   MSG_PROCESSEVENT,
    MSG_ENDXFER, MSG_STOPFEEDER,
};
constexpr TW_UINT16 CAPS[] = {
    CAP_SUPPORTEDCAPS, CAP_FEEDERENABLED,  ICAP_XFERMECH,   ICAP_PLANARCHUNKY, ICAP_PHYSICALWIDTH,
    ICAP_UNITS,        CAP_FEEDERLOADED,   ICAP_BRIGHTNESS, ICAP_XSCALING,     ICAP_PIXELTYPE,
    ICAP_BITDEPTH,     ICAP_HALFTONES,     ICAP_THRESHOLD,  ICAP_FRAMES,       ICAP_XRESOLUTION,
    CAP_XFERCOUNT,     CAP_UICONTROLLABLE, CAP_DUPLEX,
};

template <class T, std::size_t N>
T pick(FuzzedDataProvider& in, const T (&values)[N]) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<T>();
    return values[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

void fill(FuzzedDataProvider& in, std::uint8_t* to, std::size_t size) {
    const auto bytes = in.ConsumeBytes<std::uint8_t>(size);
    if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
}

// A container as long as its own header says it is.
std::unique_ptr<std::uint8_t, FreeBlock> container(FuzzedDataProvider& in, TW_UINT16 con_type) {
    const TW_UINT16 item_type = in.ConsumeIntegralInRange<TW_UINT16>(0, 14);
    const std::uint32_t count = in.ConsumeIntegralInRange<std::uint32_t>(0, 300);
    std::size_t item = std::max<std::size_t>(container_item_size(item_type), 4);
    std::size_t size = 0;
    switch (con_type) {
        case TWON_ONEVALUE:
            size = 2 + item;
            break;
        case TWON_ARRAY:
            size = 6 + item * std::min<std::uint32_t>(std::max<std::uint32_t>(count, 1), 256);
            break;
        case TWON_ENUMERATION:
            size = 14 + item * std::min<std::uint32_t>(std::max<std::uint32_t>(count, 1), 256);
            break;
        default:
            size = 22 + item;
            break;
    }
    std::unique_ptr<std::uint8_t, FreeBlock> c(static_cast<std::uint8_t*>(std::calloc(size, 1)));
    fill(in, c.get(), size);
    std::memcpy(c.get(), &item_type, 2);
    if (con_type == TWON_ARRAY || con_type == TWON_ENUMERATION) std::memcpy(c.get() + 2, &count, 4);
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool half = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    DataSourceOptions options;
    options.template_folder = folder();
    options.temp_folder = folder();
    options.source_manager = std::make_unique<NoManager>();
    options.boxes = std::make_unique<Quiet>();
    options.front_factory = [half](ScanSink& sink, BoxPresenter&) {
        return std::make_unique<InstantFront>(sink, half);
    };
    DataSource source(std::move(options));

    TW_IDENTITY app{};
    app.Id = 1;
    app.ProtocolMajor = 1;
    app.ProtocolMinor = in.ConsumeIntegralInRange<TW_UINT16>(4, 9);

    // Most inputs start from an open or an enabled source (with its still delivered), so that the
    // fuzzer spends its time past the first two triplets.
    const int start = in.ConsumeIntegralInRange<int>(0, 2);
    if (start >= 1) {
        TW_IDENTITY origin = app;
        TW_IDENTITY assigned{};
        assigned.Id = 2;
        source.entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &assigned);
    }
    if (start == 2) {
        TW_IDENTITY origin = app;
        TW_USERINTERFACE ui{0, 0, nullptr};
        source.entry(&origin, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    }

    for (int calls = 0; calls < 64 && in.remaining_bytes() > 0; ++calls) {
        const int origin_kind = in.ConsumeIntegralInRange<int>(0, 9);
        TW_IDENTITY origin = app;
        if (origin_kind == 0) origin.Id = in.ConsumeIntegral<TW_UINT32>();
        TW_UINT32 dg = in.ConsumeBool() ? DG_CONTROL : DG_IMAGE;
        if (in.ConsumeIntegralInRange<int>(0, 31) == 0) dg = in.ConsumeIntegral<TW_UINT32>();
        const TW_UINT16 dat = pick(in, DATS);
        const TW_UINT16 msg = pick(in, MSGS);
        const bool null_data = in.ConsumeIntegralInRange<int>(0, 15) == 0;

        alignas(8) std::uint8_t bytes[1100] = {};
        void* payload = bytes;
        std::unique_ptr<std::uint8_t, FreeBlock> offered;
        std::vector<std::uint8_t> buffer;
        if (dat == DAT_CAPABILITY) {
            TW_CAPABILITY cap{pick(in, CAPS), 0, nullptr};
            cap.ConType = in.ConsumeIntegralInRange<TW_UINT16>(2, 7);
            if (in.ConsumeIntegralInRange<int>(0, 7) != 0) {
                offered = container(in, cap.ConType);
                cap.hContainer = offered.get();
            }
            write_struct(bytes, cap);
        } else if (dat == DAT_IMAGEMEMXFER) {
            TW_IMAGEMEMXFER xfer{};
            fill(in, reinterpret_cast<std::uint8_t*>(&xfer), sizeof xfer);
            buffer.resize(in.ConsumeIntegralInRange<std::size_t>(0, 70'000));
            xfer.Memory.Length = static_cast<TW_UINT32>(buffer.size());
            xfer.Memory.TheMem = in.ConsumeIntegralInRange<int>(0, 15) ? buffer.data() : nullptr;
            write_struct(bytes, xfer);
        } else if (dat == DAT_SETUPFILEXFER) {
            TW_SETUPFILEXFER setup{};
            const std::string name =
                (folder() / ("f" + std::to_string(in.ConsumeIntegralInRange<int>(0, 3)))).string();
            std::memcpy(setup.FileName, name.c_str(), name.size());
            write_struct(bytes, setup);
        } else if (dat == DAT_IDENTITY) {
            fill(in, bytes, sizeof(TW_IDENTITY));
        } else {
            fill(in, bytes, in.ConsumeIntegralInRange<std::size_t>(0, sizeof bytes));
        }
        if (null_data) payload = nullptr;

        TW_IDENTITY* who = origin_kind == 1 ? nullptr : &origin;
        const TW_UINT16 rc = source.entry(who, dg, dat, msg, payload);

        // What the application owns now.
        if (payload && dat == DAT_CAPABILITY && rc == TWRC_SUCCESS && msg != MSG_SET) {
            const auto answer = read_struct<TW_CAPABILITY>(bytes);
            if (answer.hContainer != offered.get()) std::free(answer.hContainer);
        }
        if (payload && dat == DAT_IMAGENATIVEXFER && rc == TWRC_XFERDONE) {
            std::free(read_struct<TW_HANDLE>(bytes));
        }
    }
    return 0;
}
