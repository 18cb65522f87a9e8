// Helpers of the companion's tests.
#include "tests/cli/CompanionSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <sstream>

namespace Companion {

TRun Run(const std::vector<std::string>& Arguments, const std::filesystem::path& Scratch,
         int Seconds) {
  return Fixtures::Run(TARNWICK_UNPACK, Arguments, Scratch, Seconds);
}

TRun RunWithOutputTo(const std::filesystem::path& Output, const std::vector<std::string>& Arguments,
                     const std::filesystem::path& Scratch) {
  return Fixtures::Run(TARNWICK_UNPACK, Arguments, Scratch, 60, Output);
}

TTerminalRun RunInTerminal(const std::vector<std::string>& Arguments,
                           const std::filesystem::path& Scratch, int Seconds, int Signal,
                           const std::string& SignalWhen) {
  std::vector<std::string> all = {TARNWICK_UNPACK};
  all.insert(all.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const std::string out = (Scratch / "terminal.stdout").string();

  TTerminalRun run;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) {
    return run;
  }
  if (child == 0) {
    // Only calls that are safe between fork and exec in a process with threads.
    const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || dup2(file, STDOUT_FILENO) < 0) {
      _exit(126);
    }
    close(file);
    execv(argv[0], argv.data());
    _exit(127);
  }
  run.Started = true;

  // The terminal reads end (EIO) once the program and everything it started have closed it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  bool timedOut = false;
  bool signalled = false;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    pollfd ready{terminal, POLLIN, 0};
    const int events = poll(&ready, 1, 100);
    if (events < 0 && errno == EINTR) {
      continue;
    }
    if (events <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t done = read(terminal, buffer, sizeof buffer);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      break;
    }
    run.Terminal.append(buffer, static_cast<std::size_t>(done));
    if (Signal != 0 && !signalled && run.Terminal.find(SignalWhen) != std::string::npos) {
      kill(child, Signal);
      signalled = true;
    }
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  run.Finished = !timedOut;
  run.ExitStatus = run.Finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Signal = run.Finished && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.Out = Fixtures::ReadText(out);
  return run;
}

std::vector<Fixtures::TBytes> TilesetStreams(std::int32_t MaximumTiles, std::int32_t TileCount) {
  constexpr std::size_t PaletteSize = 1024;
  const std::size_t tablesSize = 1028 + 26 * static_cast<std::size_t>(MaximumTiles);
  Fixtures::TBytes stream0 = Fixtures::LevelLikeBytes(PaletteSize, 31);
  stream0.resize(tablesSize, 0);
  Fixtures::PutInt32(stream0, PaletteSize, TileCount);
  return {stream0, Fixtures::LevelLikeBytes(1024 + 3000, 32), Fixtures::LevelLikeBytes(90, 33),
          Fixtures::LevelLikeBytes(64, 34)};
}

std::string ErrorLine(const std::string& File, const std::string& Message) {
  return "tarnwick-unpack: " + File + ": " + Message + "\n";
}

bool IsSummary(const std::string& Text, const std::string& Counts, const std::string& Size) {
  static const std::regex anySize("([0-9]+ |[0-9]+\\.[0-9] [kMGT])B");
  static const std::regex time(" in [0-9]+\\.[0-9] s\n");
  const std::string prefix = Counts + ", ";
  if (Text.rfind(prefix, 0) != 0) {
    return false;
  }
  const std::string rest = Text.substr(prefix.size());
  const std::size_t in = rest.find(" in ");
  if (in == std::string::npos) {
    return false;
  }
  const std::string size = rest.substr(0, in);
  return (Size.empty() ? std::regex_match(size, anySize) : size == Size) &&
         std::regex_match(rest.substr(in), time);
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

std::string WithoutLastLine(const std::string& Text) {
  if (Text.size() < 2) {
    return {};
  }
  const std::size_t end = Text.rfind('\n', Text.size() - 2);
  return end == std::string::npos ? std::string() : Text.substr(0, end + 1);
}

std::string LastLine(const std::string& Text) {
  return Text.substr(WithoutLastLine(Text).size());
}

} // namespace Companion
