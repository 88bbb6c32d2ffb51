// What ThreadSanitizer is told about the main thread; nothing without it.
// GLib hands sources to the main loop under locks TSan cannot see (GLib is not
// instrumented), so our hand-offs are announced by hand. Work that belongs to
// the main thread writes one shared word, so such work running anywhere else
// shows as a data race on that word.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PARLOUR_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define PARLOUR_THREAD_SANITIZER 1
#endif

#ifdef PARLOUR_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace parlour::shell::gtk {

// On the sending thread, before `token` goes to the main loop.
inline void announce_handoff([[maybe_unused]] void* token) {
#ifdef PARLOUR_THREAD_SANITIZER
  __tsan_release(token);
#endif
}

// On the main thread, when `token` arrives.
inline void accept_handoff([[maybe_unused]] void* token) {
#ifdef PARLOUR_THREAD_SANITIZER
  __tsan_acquire(token);
#endif
}

// Called where main-thread-only work starts.
inline void mark_main_thread_work() {
#ifdef PARLOUR_THREAD_SANITIZER
  static volatile unsigned long word = 0;  // written, never read: only for TSan
  word = word + 1;
#endif
}

}  // namespace parlour::shell::gtk
