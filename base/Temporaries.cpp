// The registry of named temporaries and the signal handler that removes them.
#include "base/Temporaries.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>

namespace Temporaries {
namespace {

// The list is changed only inside a Change. The handler first sets Dying, then waits until no
// Change and no THold is under way; a Change or THold that begins after that sees Dying and goes
// no further. So the handler walks a list that nobody changes, with plain reads and unlink alone,
// which a signal handler may do, and never ends the process in the middle of a set's renames.
// A signal that comes to a thread while that very thread is in a Change or a THold could wait for
// neither: the handler then only notes it, and the thread takes it again as it leaves, so that
// no system call is spent on blocking the signals for the many short Changes of a batch.
std::atomic<bool> Dying{false};
std::atomic<int> Changing{0};
std::atomic<int> Holding{0}; // the THold objects alive
std::atomic<const char*> WordsOnSignal{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "the handler reads it");
// The Changes and THolds under way on this thread, and the first signal that came meanwhile (0:
// none). Only this thread and its own handler touch them.
thread_local volatile sig_atomic_t Inside = 0;
thread_local volatile sig_atomic_t Deferred = 0;

void Enter() noexcept {
  Inside = Inside + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Leaves a Change or THold, and takes the signal that came meanwhile once none is under way.
void Leave() noexcept {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Inside = Inside - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (Inside == 0 && Deferred != 0) {
    const int signal = Deferred;
    Deferred = 0;
    ::raise(signal);
  }
}

std::mutex ListLock;
std::list<TName::TEntry>& Names() {
  static std::list<TName::TEntry> names;
  return names;
}

constexpr int CaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t CaughtSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : CaughtSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

extern "C" void RemoveAndDie(int Signal) {
  if (Inside > 0) {
    if (Deferred == 0) {
      Deferred = Signal;
    }
    return;
  }
  if (Dying.exchange(true)) {
    // Another thread is removing the names already and ends the process when it is done.
    return;
  }
  while (Changing.load() > 0 || Holding.load() > 0) {
  }
  for (const TName::TEntry& name : Names()) {
    ::unlinkat(name.Folder, name.Name.c_str(), 0);
  }
  if (const char* words = WordsOnSignal.load()) {
    std::size_t length = 0;
    while (words[length] != '\0') {
      ++length;
    }
    // Nothing can be done about a write that fails while the program ends.
    (void)!::write(STDERR_FILENO, words, length);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(Signal, &fallback, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, Signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(Signal);
}

// Runs Work on the list, unless the process is dying: then the handler owns the list, and this
// thread waits for the end, which the handler brings. What Work throws passes through.
template <class TWork> void Change(TWork&& Work) {
  Enter();
  Changing.fetch_add(1);
  if (Dying.load()) {
    Changing.fetch_sub(1);
    for (;;) {
      ::pause();
    }
  }
  auto leave = [&] {
    Changing.fetch_sub(1);
    Leave();
  };
  try {
    const std::lock_guard guard(ListLock);
    Work(Names());
  } catch (...) {
    leave();
    throw;
  }
  leave();
}

} // namespace

void RemoveOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveAndDie;
  action.sa_mask = CaughtSet();
  for (const int signal : CaughtSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      ::sigaction(signal, &action, nullptr);
    }
  }
  ::signal(SIGXFSZ, SIG_IGN);

  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

void SetWordsOnSignal(const char* Text) noexcept {
  WordsOnSignal.store(Text);
}

THold::THold() {
  Enter();
  Holding.fetch_add(1);
  if (Dying.load()) {
    // The handler owns the end now; nothing more may be put in place.
    Holding.fetch_sub(1);
    for (;;) {
      ::pause();
    }
  }
}

THold::~THold() {
  Holding.fetch_sub(1);
  Leave();
}

TName::TName(int Folder, const std::string& Name) {
  Change([&](std::list<TEntry>& List) {
    FEntry = List.insert(List.end(), TEntry{Folder, Name});
    FRegistered = true;
  });
}

TName::~TName() {
  if (FRegistered) {
    Change([&](std::list<TEntry>& List) { List.erase(FEntry); });
  }
}

} // namespace Temporaries
