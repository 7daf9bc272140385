#pragma once

#include <pipewire/pipewire.h>

namespace vexa::capture {

// The functions of libpipewire-0.3 the native backend calls, found at run time: the programs
// must start, and record through libpulse, on a machine without PipeWire's library. Everything
// else the backend uses from its headers is inline (interface methods, pods, JSON).
#define VEXA_PIPEWIRE_FUNCTIONS(X)                                                              \
    X(pw_init) X(pw_log_set_level)                                                              \
    X(pw_thread_loop_new) X(pw_thread_loop_destroy) X(pw_thread_loop_start)                     \
    X(pw_thread_loop_stop) X(pw_thread_loop_lock) X(pw_thread_loop_unlock)                      \
    X(pw_thread_loop_signal) X(pw_thread_loop_get_time) X(pw_thread_loop_timed_wait_full)       \
    X(pw_thread_loop_get_loop)                                                                  \
    X(pw_context_new) X(pw_context_destroy) X(pw_context_connect) X(pw_core_disconnect)         \
    X(pw_properties_new) X(pw_properties_set) X(pw_proxy_destroy)                               \
    X(pw_stream_new) X(pw_stream_destroy) X(pw_stream_add_listener) X(pw_stream_connect)        \
    X(pw_stream_dequeue_buffer) X(pw_stream_queue_buffer) X(pw_stream_get_time_n)

struct PipeWireLibrary {
#define VEXA_PIPEWIRE_POINTER(name) decltype(&::name) name = nullptr;
    VEXA_PIPEWIRE_FUNCTIONS(VEXA_PIPEWIRE_POINTER)
#undef VEXA_PIPEWIRE_POINTER
};

// The library, loaded and initialised once for the process; null when this machine has none
// (or one that lacks a function we call). Thread-safe.
const PipeWireLibrary* pipeWireLibrary();

}  // namespace vexa::capture
