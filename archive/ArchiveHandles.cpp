// The guards of libarchive's handles and the UTF-8 character set of the thread that calls it.
#include "archive/ArchiveHandles.h"

#include "archive/ArchiveErrors.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <locale.h>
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

// The locale, made once and kept until the process ends, when it is freed so that nothing is left
// on the heap: every thread may take it on at any time until then, and none runs any more.
class TKeptLocale {
public:
  TKeptLocale() : FLocale(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {}
  TKeptLocale(const TKeptLocale&) = delete;
  TKeptLocale& operator=(const TKeptLocale&) = delete;
  ~TKeptLocale() {
    if (FLocale != nullptr) {
      freelocale(FLocale);
    }
  }

  locale_t Get() const noexcept { return FLocale; }

private:
  locale_t FLocale;
};

locale_t Utf8Locale() {
  static const TKeptLocale Locale;
  return Locale.Get();
}

} // namespace

TUtf8Locale::TUtf8Locale() {
  const locale_t locale = Utf8Locale();
  if (locale == nullptr) {
    throw EArchiveError("the system has no C.UTF-8 locale, in which archives' names are read");
  }
  FPrevious = uselocale(locale);
}

TUtf8Locale::~TUtf8Locale() {
  uselocale(static_cast<locale_t>(FPrevious));
}

} // namespace ArchiveHandles
