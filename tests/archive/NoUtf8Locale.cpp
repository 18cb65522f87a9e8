// Preloaded into a test's child process, it stands for a system without UTF-8 locales: newlocale
// refuses every locale whose name says UTF-8, as it does where none is installed.
#include <dlfcn.h>
#include <locale.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

extern "C" locale_t newlocale(int Mask, const char* Name, locale_t Base) {
  if (Name != nullptr &&
      (strcasestr(Name, "utf-8") != nullptr || strcasestr(Name, "utf8") != nullptr)) {
    errno = ENOENT;
    return nullptr;
  }
  using TNewLocale = locale_t (*)(int, const char*, locale_t);
  static const auto next = reinterpret_cast<TNewLocale>(dlsym(RTLD_NEXT, "newlocale"));
  return next(Mask, Name, Base);
}
