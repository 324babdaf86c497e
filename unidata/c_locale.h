#pragma once

#include <locale.h>

// Switches the calling thread to the "C" locale for the life of the object.
// printf's real numbers follow LC_NUMERIC, and a host that sets a locale with
// a decimal comma for its own output would change the bytes of a diagnostic
// line; uselocale changes this thread only, so the host's other threads keep
// theirs. If no locale object can be made, the thread's locale stays as it is.
class ScopedCLocale {
 public:
  ScopedCLocale()
      : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))),
        saved_(c_ != static_cast<locale_t>(0) ? uselocale(c_) : static_cast<locale_t>(0)) {}
  ~ScopedCLocale() {
    if (c_ == static_cast<locale_t>(0)) return;
    uselocale(saved_);
    freelocale(c_);
  }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t c_;
  locale_t saved_;
};
