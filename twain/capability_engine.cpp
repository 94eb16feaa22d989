/*
 * Answers capability requests against the store's table of entries. A request is first checked for
 * a known capability, a known message and an offered operation, and only then run. Setting and
 * resetting write through the entry's pointers straight into the store, while the other operations
 * build a new container from the entry. The application's structure is worked on as a copy and
 * written back only after a successful answer.
 */
#include "twain/capability_engine.h"

#include <cstring>

#include "twain/containers.h"

namespace qvx::twain {

namespace {

// The operation bit a message needs; 0 for a message that is not a capability operation.
TW_UINT32 needed_operation(TW_UINT16 msg) {
    // MSG_QUERYSUPPORT also gives 0 here, so capability_call() must exempt it from both operation
    // checks.
    switch (msg) {
        case MSG_GET:
            return TWQC_GET;
        case MSG_GETCURRENT:
            return TWQC_GETCURRENT;
        case MSG_GETDEFAULT:
            return TWQC_GETDEFAULT;
        case MSG_SET:
            return TWQC_SET;
        case MSG_RESET:
            return TWQC_RESET;
        default:
            return 0;
    }
}

// A null container means that the allocation failed; run() turns it into TWCC_LOWMEMORY.
struct Answer {
    TW_UINT16 con_type = 0;
    void* container = nullptr;
};

// Only arrays, enumerations and ranges show what is offered. A one-value capability shows just its
// current value: CAP_XFERCOUNT at first answers -1, not its list of counts.
Answer answer_get(const CapabilityEntry& e, HandleAllocator& allocator) {
    switch (e.get_container) {
        case TWON_ARRAY:
            return {TWON_ARRAY, build_array(allocator, e.item_type, e.items, e.item_count)};
        case TWON_ENUMERATION:
            return {TWON_ENUMERATION,
                    build_enumeration(allocator, e.item_type, e.items, e.item_count,
                                      e.current_value, e.default_value)};
        case TWON_RANGE:
            return {TWON_RANGE,
                    build_range(allocator, e.item_type, e.items, e.current_value, e.default_value)};
        default:
            return {TWON_ONEVALUE, build_onevalue(allocator, e.item_type, e.current_value)};
    }
}

// The count matters only for arrays. ICAP_XFERMECH, an enumeration under MSG_GET, is answered here
// with one value.
Answer answer_value(const CapabilityEntry& e, const std::uint8_t* value, std::int32_t count,
                    HandleAllocator& allocator) {
    if (e.value_container == TWON_ARRAY) {
        return {TWON_ARRAY, build_array(allocator, e.item_type, value, count)};
    }
    return {TWON_ONEVALUE, build_onevalue(allocator, e.item_type, value)};
}

// Accepts a value only if its bytes equal those of an offered item, so both must be in the same
// internal form. On a mismatch the current value stays as it was.
TwainResult set_value(CapabilityEntry& e, const TW_CAPABILITY& cap) {
    const auto candidate = read_set_value(cap.hContainer, cap.ConType, e.item_type);
    if (!candidate) return failed(TWCC_BADVALUE);
    const std::size_t size = e.item_size();
    for (std::int32_t i = 0; i < e.item_count; ++i) {
        if (std::memcmp(e.items + static_cast<std::size_t>(i) * size, candidate->data(), size) ==
            0) {
            std::memcpy(e.current_value, candidate->data(), size);
            return succeeded();
        }
    }
    return failed(TWCC_BADVALUE);
}

TwainResult run(CapabilityStore& store, TW_UINT16 msg, TW_CAPABILITY& cap, CapabilityEntry& e,
                std::int32_t pending_count, HandleAllocator& allocator) {
    if (msg == MSG_SET) return set_value(e, cap);

    // CAP_FEEDERLOADED follows the pending transfers in every answer that shows its current
    // value.
    if (e.cap == CAP_FEEDERLOADED && (msg == MSG_GET || msg == MSG_GETCURRENT)) {
        store.set_feeder_loaded(pending_count != 0);
    }
    // The reset is done before the answer is built, so it stands even if the answer then fails for
    // lack of memory.
    if (msg == MSG_RESET) {
        std::memcpy(e.current_value, e.default_value,
                    static_cast<std::size_t>(e.current_count) * e.item_size());
    }

    Answer answer;
    if (msg == MSG_QUERYSUPPORT) {
        const TW_UINT32 operations = e.operations;
        answer = {TWON_ONEVALUE,
                  build_onevalue(allocator, TWTY_UINT32,
                                 reinterpret_cast<const std::uint8_t*>(&operations))};
    } else if (msg == MSG_GET) {
        answer = answer_get(e, allocator);
    } else if (msg == MSG_GETCURRENT) {
        answer = answer_value(e, e.current_value, e.current_count, allocator);
    } else {  // MSG_GETDEFAULT and MSG_RESET
        answer = answer_value(e, e.default_value, e.default_count, allocator);
    }
    if (!answer.container) return failed(TWCC_LOWMEMORY);
    cap.ConType = answer.con_type;
    cap.hContainer = answer.container;
    return succeeded();
}

}  // namespace

TwainResult capability_call(CapabilityStore& store, TW_UINT16 msg, void* data,
                            const TW_IDENTITY& app, std::int32_t pending_count,
                            HandleAllocator& allocator) {
    if (!data) return failed(TWCC_BADVALUE);
    TW_CAPABILITY cap = read_struct<TW_CAPABILITY>(data);

    TwainResult result = failed(TWCC_CAPUNSUPPORTED);
    if (CapabilityEntry* e = store.find(cap.Cap)) {
        const TW_UINT32 needed = needed_operation(msg);
        // An unknown message is sorted out before the operation bits are compared. MSG_SET on the
        // read-only ICAP_PLANARCHUNKY passes this test and fails the next, as 0x0D lacks the set
        // bit.
        if (msg != MSG_QUERYSUPPORT && needed == 0) {
            result = failed(TWCC_CAPUNSUPPORTED);
        } else if (msg != MSG_QUERYSUPPORT && (e->operations & needed) == 0) {
            result = failed(TWCC_CAPBADOPERATION);
        } else {
            result = run(store, msg, cap, *e, pending_count, allocator);
            if (result.rc == TWRC_SUCCESS && msg != MSG_SET) write_struct(data, cap);
        }
    }
    // Applications of protocol 1.5 and older know only TWCC_BADCAP for these.
    if (app.ProtocolMajor <= 1 && app.ProtocolMinor <= 5 && result.cc >= TWCC_CAPUNSUPPORTED) {
        // Relies on the numeric order of the condition codes: TWCC_BADVALUE and TWCC_LOWMEMORY lie
        // below TWCC_CAPUNSUPPORTED and pass unchanged.
        result.cc = TWCC_BADCAP;
    }
    return result;
}

}  // namespace qvx::twain
