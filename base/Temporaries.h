// Named temporary files that a signal must not leave behind: a registry of their names that a
// signal handler can walk, and the set-up of the programs' signals.
#pragma once

#include <fcntl.h>
#include <signal.h>

#include <list>
#include <string>

namespace Temporaries {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every registered temporary, write the text set
// by SetWordsOnSignal, and then end the process with that signal, as if it had not been caught; a
// signal that was ignored when the program started stays ignored. SIGXFSZ is ignored, so that a
// write beyond the file size limit fails with EFBIG like any other write. Raises the limit of open
// files to its hard limit, as a set of outputs keeps its files open until all of them are written.
// Call once, early in main.
void RemoveOnSignals();

// Sets the text that a signal writes to standard error before it ends the program, after the
// temporaries are gone: what erases a line drawn in place on a terminal. Null writes nothing. The
// text must stay as it is until it is set again; the handler writes it with write(2) alone, so
// setting it costs an atomic store and may be done at any rate.
void SetWordsOnSignal(const char* Text) noexcept;

// A name registered while the object lives. The name should be registered before the file is made
// and dropped after it was renamed or removed: a signal then removes whatever is still there
// under it, and removing a name that holds no file does no harm. Name is taken in the open folder
// Folder, as unlinkat takes it (AT_FDCWD: the current folder); that descriptor must stay open as
// long as the name is registered.
class TName {
public:
  explicit TName(const std::string& Path) : TName(AT_FDCWD, Path) {}
  TName(int Folder, const std::string& Name);
  TName(const TName&) = delete;
  TName& operator=(const TName&) = delete;
  ~TName();

  // A registered name: the folder it is in and the name in it.
  struct TEntry {
    int Folder;
    std::string Name;
  };

private:
  std::list<TEntry>::iterator FEntry;
  bool FRegistered = false;
};

// While it lives, the four signals wait: none is taken on this thread, and a handler on another
// one removes nothing and ends nothing until the object goes. For the few renames that put a set
// of files in place, which must not be cut in two. Register no name while it lives.
class THold {
public:
  THold();
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;
  ~THold();
};

} // namespace Temporaries
