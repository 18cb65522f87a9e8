// Unpacks through the window, good and bad files mixed, in one process: each by a click on the
// window's button, with the dialogs answered by a modal runner instead of a person. Checks every
// outcome, and that the memory the process holds does not grow over the last hundred unpacks.
// (Qt's own caches fill during the first few dozen dialogs and boxes, by some 70 KB, and then stay
// as they are; so the unpacks before the last hundred warm them up.) Meant to run under valgrind's
// memcheck (the valgrind tests do), and runs without.
//
//   tarnwick-window-unpacks [COUNT]   (200 unpacks unless COUNT, 200 or more, says otherwise;
//                                     with QT_QPA_PLATFORM=offscreen, or on a display)
//
// Exit status 0 when every check held; each failure is one line on standard error.
#include "app/Application.h"
#include "app/tarnwickUnit1.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sanitizers.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include <malloc.h>
#if TARNWICK_ASAN
// The sanitizer's count of the bytes its allocator has handed out and not had back.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Fixtures::TBytes;

const std::string Unpacked = "Unpacked your Level successfully";
const std::string NotUnpacked = "Something failed... I forgot what :D";
const std::string NoFile = "No File selected...";

// Answers the open-file dialog with the next file, or cancels it, and every message box with OK;
// keeps the text of the last box.
class TAnsweringRunner : public TModalRunner {
public:
  std::string NextFile;
  bool Cancel = false;
  std::string LastText;

  int ShowModal(QDialog& Dialog) override {
    if (auto* fileDialog = qobject_cast<QFileDialog*>(&Dialog)) {
      if (Cancel) {
        return QDialog::Rejected;
      }
      fileDialog->selectFile(QString::fromStdString(NextFile));
      return QDialog::Accepted;
    }
    if (auto* box = qobject_cast<QMessageBox*>(&Dialog)) {
      LastText = box->text().toStdString();
      return QMessageBox::Ok;
    }
    return QDialog::Rejected;
  }
};

struct TInput {
  std::string Path;
  bool Cancel = false;
  std::string Text; // the box that ends the unpack, or the start of the error report
  bool Writes = false;
};

// The heap the process holds: under memcheck its own count of every block still allocated, under
// AddressSanitizer its allocator's, otherwise what glibc's allocator has handed out, mapped blocks
// included.
std::size_t HeapHeld() {
  if (RUNNING_ON_VALGRIND) {
    VALGRIND_DO_QUICK_LEAK_CHECK;
    unsigned long leaked = 0, dubious = 0, reachable = 0, suppressed = 0;
    VALGRIND_COUNT_LEAKS(leaked, dubious, reachable, suppressed);
    return leaked + dubious + reachable + suppressed;
  }
#if TARNWICK_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// The address space, which also holds the engine's own large blocks. Not meaningful under
// valgrind, whose own memory is in it, nor under AddressSanitizer, whose quarantine keeps freed
// blocks and maps new ones for a while.
bool AddressSpaceIsMeaningful() {
#if TARNWICK_ASAN
  return false;
#else
  return !RUNNING_ON_VALGRIND;
#endif
}

std::size_t AddressSpace() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu", &pages) != 1) {
      pages = 0;
    }
    std::fclose(statm);
  }
  return pages * 4096;
}

std::vector<TInput> MakeInputs(const fs::path& Dir, int Count) {
  auto write = [&](const std::string& Name, const TBytes& Bytes) {
    const fs::path path = Dir / Name;
    Fixtures::WriteFile(path, Bytes);
    return path.string();
  };
  std::vector<TInput> inputs;
  for (int i = 0; i < Count; ++i) {
    const auto seed = static_cast<std::uint32_t>(i);
    const std::string name = std::to_string(i);
    switch (i % 7) {
    case 0:
      inputs.push_back(
          {write(name + ".j2l", Fixtures::Level({Fixtures::LevelLikeBytes(4000, seed),
                                                 {},
                                                 Fixtures::LevelLikeBytes(300000, seed),
                                                 TBytes(200000, 0)})),
           false, Unpacked, true});
      break;
    case 1:
      inputs.push_back({write(name + ".j2t", Fixtures::Level({Fixtures::LevelLikeBytes(900, seed),
                                                              Fixtures::LevelLikeBytes(20, seed),
                                                              {},
                                                              {}},
                                                             "TILE")),
                        false, Unpacked, true});
      break;
    case 2: {
      TBytes corrupt = Fixtures::Level({Fixtures::LevelLikeBytes(5000, seed)});
      corrupt[262 + 40] ^= 0x33;
      inputs.push_back({write(name + ".j2l", corrupt), false, "Data error", false});
      break;
    }
    case 3:
      inputs.push_back(
          {write(name + ".j2l", Fixtures::Level({Fixtures::LevelLikeBytes(100, seed)}, "LEVX")),
           false, NotUnpacked, false});
      break;
    case 4: {
      TBytes truncated = Fixtures::Level({Fixtures::LevelLikeBytes(100, seed)});
      truncated.resize(200);
      inputs.push_back({write(name + ".j2l", truncated), false, "Stream read error", false});
      break;
    }
    case 5:
      inputs.push_back(
          {(Dir / (name + "-missing.j2l")).string(), false, "Unable to open file", false});
      break;
    default:
      inputs.push_back({"", true, NoFile, false});
      break;
    }
  }
  return inputs;
}

bool HasOutputs(const std::string& Input) {
  for (int i = 0; i < 4; ++i) {
    if (!fs::exists(Input + ".data" + std::to_string(i))) {
      return false;
    }
  }
  return true;
}

} // namespace

int main(int Argc, char** Argv) {
  // One malloc arena for every thread: a thread of Qt's that gets an arena of its own reserves
  // 64 MiB of address space at some unpack or other, which would hide what the unpacks hold.
  mallopt(M_ARENA_MAX, 1);
  TApplication application(Argc, Argv);
  application.Initialize();
  Fixtures::TScratchDir dir;
  const int count = Argc > 1 ? std::atoi(Argv[1]) : 200;
  const std::vector<TInput> inputs = MakeInputs(dir.Path(), count >= 200 ? count : 200);

  int failures = 0;
  auto fail = [&](const std::string& What) {
    std::fprintf(stderr, "FAILED: %s\n", What.c_str());
    ++failures;
  };

  // The last hundred unpacks are watched as two halves, with the heap and the address space taken
  // at the start of each and at the end. What each unpack leaves behind grows both halves. On a
  // busy machine a thread of Qt's file dialog may still be running when a figure is taken, or a
  // cache of Qt's fill a little later than usual: that is a step, once, in one half only.
  const std::size_t half = 50;
  const std::size_t warmUp = inputs.size() - 2 * half;
  std::size_t heap[3] = {};
  std::size_t space[3] = {};
  {
    TForm1 form;
    form.show();
    TAnsweringRunner runner;
    TModalRunner* previous = SetModalRunner(&runner);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const TInput& input = inputs[i];
      runner.NextFile = input.Path;
      runner.Cancel = input.Cancel;
      runner.LastText.clear();
      form.Button1->click();
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

      const std::string label = "unpack " + std::to_string(i + 1) + " (" + input.Path + ")";
      if (runner.LastText.rfind(input.Text, 0) != 0) {
        fail(label + ": the last box said \"" + runner.LastText + "\", expected \"" + input.Text +
             "\"");
      }
      if (!input.Path.empty() && HasOutputs(input.Path) != input.Writes) {
        fail(label +
             (input.Writes ? ": outputs missing" : ": outputs written for a failed unpack"));
      }
      // The open-file dialog lists the folder, and Qt keeps a little for every file it has seen
      // there; with the outputs gone the folder looks the same to every unpack.
      for (int output = 0; output < 4 && !input.Path.empty(); ++output) {
        std::error_code ignored;
        fs::remove(input.Path + ".data" + std::to_string(output), ignored);
      }
      // TARNWICK_TRACE_HEAP prints the heap after every unpack, to see where it grows.
      if (std::getenv("TARNWICK_TRACE_HEAP") != nullptr) {
        std::printf("%zu %d %zu\n", i + 1, static_cast<int>(i % 7), HeapHeld());
      }
      if (i + 1 >= warmUp && (i + 1 - warmUp) % half == 0) {
        heap[(i + 1 - warmUp) / half] = HeapHeld();
        space[(i + 1 - warmUp) / half] = AddressSpace();
      }
    }
    SetModalRunner(previous);

    std::printf("heap held after %zu, %zu and %zu unpacks: %zu, %zu and %zu bytes\n", warmUp,
                warmUp + half, inputs.size(), heap[0], heap[1], heap[2]);
    std::printf("address space after %zu, %zu and %zu unpacks: %zu, %zu and %zu bytes\n", warmUp,
                warmUp + half, inputs.size(), space[0], space[1], space[2]);
    // Fifty more unpacks may move a few bytes of Qt's caches; the smallest stream or buffer left
    // behind each time would be kilobytes, some hundreds of kilobytes over fifty unpacks.
    auto grewInBoth = [](const std::size_t(&Figures)[3], std::size_t Slack) {
      return Figures[1] > Figures[0] + Slack && Figures[2] > Figures[1] + Slack;
    };
    constexpr std::size_t HeapSlack = 16 * 1024;
    if (grewInBoth(heap, HeapSlack)) {
      fail("the heap held grew by " + std::to_string(heap[1] - heap[0]) + " and " +
           std::to_string(heap[2] - heap[1]) + " bytes");
    }
    constexpr std::size_t SpaceSlack = 512 * 1024;
    if (AddressSpaceIsMeaningful() && grewInBoth(space, SpaceSlack)) {
      fail("the address space grew by " + std::to_string(space[1] - space[0]) + " and " +
           std::to_string(space[2] - space[1]) + " bytes");
    }
  }
  std::printf("%zu unpacks through the window, %d failed checks\n", inputs.size(), failures);
  return failures == 0 ? 0 : 1;
}
