// The scratch directory of a benchmark: where its levels and their outputs go while it runs.
#pragma once

#include <filesystem>
#include <string>

// A fresh directory, removed with everything in it when the object goes (unless kept).
class TScratchDir {
public:
  // Makes Parent/PREFIX-XXXXXX, the X a unique suffix. Throws std::runtime_error when it cannot.
  TScratchDir(const std::filesystem::path& Parent, const std::string& Prefix);
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  ~TScratchDir();

  const std::filesystem::path& Path() const { return FPath; }
  // Leaves the directory and what it holds in place, for a look afterwards.
  void Keep() { FKeep = true; }

private:
  std::filesystem::path FPath;
  bool FKeep = false;
};
