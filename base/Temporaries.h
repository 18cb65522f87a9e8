// Named temporary files that a signal must not leave behind: a registry of their names that a
// signal handler can walk, and the set-up of the programs' signals.
#pragma once

#include <list>
#include <string>

namespace Temporaries {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every registered temporary and then end the
// process with that signal, as if it had not been caught; a signal that was ignored when the
// program started stays ignored. SIGXFSZ is ignored, so that a write beyond the file size limit
// fails with EFBIG like any other write. Raises the limit of open files to its hard limit, as a
// set of outputs keeps its files open until all of them are written. Call once, early in main.
void RemoveOnSignals();

// A name registered while the object lives. The name should be registered before the file is made
// and dropped after it was renamed or removed: a signal then removes whatever is still there
// under it, and removing a name that holds no file does no harm.
class TName {
public:
  explicit TName(const std::string& Path);
  TName(const TName&) = delete;
  TName& operator=(const TName&) = delete;
  ~TName();

private:
  std::list<std::string>::iterator FEntry;
  bool FRegistered = false;
};

} // namespace Temporaries
