#pragma once

// The stand-in source manager of the tests: a library that exports DSM_Entry, as the Linux
// source manager does, records every call the data source makes to it and, like the real one,
// calls the application's callback on the calling thread before it returns. Its other entries
// are for the tests that play the application; a test that dlopens it looks them up by name.

extern "C" {

struct StandInNotification {
    unsigned origin_id;  // the source's identity as the data source sent it
    unsigned dest_id;    // the application's
    unsigned dg;
    unsigned short dat;
    unsigned short msg;
    int data_is_null;
    char origin_product[34];
};

using StandInCallback = void (*)(void* context, const StandInNotification* notification);

// Notifications received so far.
int stand_in_dsm_count();
// Copies notification `index` to `out`; 0 when there is no such notification.
int stand_in_dsm_get(int index, StandInNotification* out);
// Waits (real time) until at least `count` notifications have come; returns how many came.
int stand_in_dsm_wait(int count, int timeout_ms);
// Forgets every notification and the callback.
void stand_in_dsm_reset();
// The application's callback, called for every notification on the notifying thread.
void stand_in_dsm_set_callback(StandInCallback callback, void* context);
}
