// Force-included into every file of a TSan build (see KestrixSanitizers.cmake).
//
// libstdc++ takes a std::timed_mutex against a steady-clock deadline through
// pthread_mutex_clocklock, which gcc 12's TSan runtime does not intercept: TSan never sees the
// lock taken and reports its release as "unlock of an unlocked mutex" (and misses the ordering
// the lock gives). Without this macro libstdc++ uses pthread_mutex_timedlock, which TSan
// follows; the waits stay as long as before.
#pragma once

#include <bits/c++config.h>

#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
