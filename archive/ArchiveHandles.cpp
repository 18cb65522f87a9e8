// The guards of libarchive's handles and the UTF-8 character set of the thread that calls it.
#include "archive/ArchiveHandles.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <filesystem>
#include <locale.h>
#include <string>
#include <utility>

namespace ArchiveHandles {

TReadHandle::TReadHandle(TReadHandle&& Other) noexcept
    : FHandle(std::exchange(Other.FHandle, nullptr)) {}

TReadHandle& TReadHandle::operator=(TReadHandle&& Other) noexcept {
  std::swap(FHandle, Other.FHandle);
  return *this;
}

TReadHandle::~TReadHandle() {
  if (FHandle != nullptr) {
    archive_read_free(FHandle);
  }
}

TWriteHandle::TWriteHandle(TWriteHandle&& Other) noexcept
    : FHandle(std::exchange(Other.FHandle, nullptr)) {}

TWriteHandle& TWriteHandle::operator=(TWriteHandle&& Other) noexcept {
  std::swap(FHandle, Other.FHandle);
  return *this;
}

TWriteHandle::~TWriteHandle() {
  if (FHandle != nullptr) {
    archive_write_fail(FHandle);
    archive_write_free(FHandle);
  }
}

void TWriteHandle::Release() noexcept {
  if (FHandle != nullptr) {
    archive_write_free(std::exchange(FHandle, nullptr));
  }
}

TEntryHandle::~TEntryHandle() {
  if (FEntry != nullptr) {
    archive_entry_free(FEntry);
  }
}

namespace {

// The names under which a UTF-8 locale is looked for, the one that every glibc has first.
constexpr const char* Utf8LocaleNames[] = {
    "C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8", "en_GB.UTF-8", "de_DE.UTF-8", "POSIX.UTF-8"};

// The first of the system's UTF-8 locales: one of Utf8LocaleNames, else any in the system's
// folder of compiled locales whose name says UTF-8.
locale_t OpenUtf8Locale() {
  for (const char* name : Utf8LocaleNames) {
    if (const locale_t locale = newlocale(LC_CTYPE_MASK, name, nullptr); locale != nullptr) {
      return locale;
    }
  }
  std::error_code error;
  for (const auto& folder : std::filesystem::directory_iterator("/usr/lib/locale", error)) {
    const std::string name = folder.path().filename().string();
    if (name.find(".utf8") == std::string::npos && name.find(".UTF-8") == std::string::npos) {
      continue;
    }
    if (const locale_t locale = newlocale(LC_CTYPE_MASK, name.c_str(), nullptr);
        locale != nullptr) {
      return locale;
    }
  }
  return nullptr;
}

// The locale, made once and kept until the process ends, when it is freed so that nothing is left
// on the heap: every thread may take it on at any time until then, and none runs any more.
class TKeptLocale {
public:
  TKeptLocale() noexcept {
    try {
      FLocale = OpenUtf8Locale();
    } catch (...) {
      FLocale = nullptr;
    }
  }
  TKeptLocale(const TKeptLocale&) = delete;
  TKeptLocale& operator=(const TKeptLocale&) = delete;
  ~TKeptLocale() {
    if (FLocale != nullptr) {
      freelocale(FLocale);
    }
  }

  locale_t Get() const noexcept { return FLocale; }

private:
  locale_t FLocale = nullptr;
};

locale_t Utf8Locale() noexcept {
  static const TKeptLocale Locale;
  return Locale.Get();
}

} // namespace

TUtf8Locale::TUtf8Locale() noexcept {
  const locale_t locale = Utf8Locale();
  if (locale != nullptr) {
    FPrevious = uselocale(locale);
    FActive = true;
  }
}

TUtf8Locale::~TUtf8Locale() {
  if (FActive) {
    uselocale(static_cast<locale_t>(FPrevious));
  }
}

} // namespace ArchiveHandles
