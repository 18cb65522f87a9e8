# Builds every target of the project with the hardening that Debian's dpkg-buildflags asks for:
# position-independent executables, fortified libc calls, a stack protector, and a read-only
# relocation table with every symbol bound at start-up. Included from the top-level CMakeLists.txt
# before any target is made, so the settings reach the libraries, the programs, the tests and the
# fuzz targets alike.

option(TARNWICK_HARDENING "Build with hardening: PIE, _FORTIFY_SOURCE, stack protector, full RELRO"
  ON)
# What the build promises, for the package test to check in the programs: TarnwickHardened is 1 when
# this file applied its flags, TarnwickFortified 1 (or a generator expression that gives 1) in the
# configurations that are built with _FORTIFY_SOURCE.
set(TarnwickHardened 0)
set(TarnwickFortified 0)
if(NOT TARNWICK_HARDENING)
  return()
endif()
set(TarnwickHardened 1)

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

# Position-independent code everywhere, so address-space randomisation also moves the programs.
# check_pie_supported makes CMake link the executables with -pie, not only compile them with -fPIE.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(OUTPUT_VARIABLE TarnwickPieOutput LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(WARNING "The linker cannot make position-independent executables:\n${TarnwickPieOutput}")
endif()

check_cxx_compiler_flag(-fstack-protector-strong TarnwickHaveStackProtectorStrong)
if(TarnwickHaveStackProtectorStrong)
  add_compile_options(-fstack-protector-strong)
endif()

# Full RELRO: the dynamic relocations are made read-only after start-up (relro), and every symbol is
# bound before main runs (now), so the global offset table is never writable while our code runs.
check_linker_flag(CXX "LINKER:-z,relro" TarnwickHaveRelro)
check_linker_flag(CXX "LINKER:-z,now" TarnwickHaveBindNow)
if(TarnwickHaveRelro)
  add_link_options(LINKER:-z,relro)
endif()
if(TarnwickHaveBindNow)
  add_link_options(LINKER:-z,now)
endif()

# _FORTIFY_SOURCE makes glibc check the sizes of the buffers that memcpy, read, snprintf and the
# like write to, where the compiler knows them. It works only when optimising (at -O0 glibc warns, which
# -Werror turns into an error), so it is set for the optimised configurations alone. Debian's
# compiler does not define it by itself (dpkg-buildflags adds it); other distributions' compilers
# do, at varying levels, hence -U first, so that ours is not a redefinition. A level that the
# packager already put into CMAKE_CXX_FLAGS is left as it is.
#
# The sanitizers check every access themselves, and a call that goes to glibc's fortified version of
# a function bypasses their check of it; a sanitizer build (the asan preset, fuzz/run) is built with
# no fortification at all, not even a compiler's default.
if("${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize=")
  add_compile_options(-U_FORTIFY_SOURCE)
else()
  set(TarnwickFortified "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_options($<${TarnwickFortified}:-U_FORTIFY_SOURCE>
      $<${TarnwickFortified}:-D_FORTIFY_SOURCE=2>)
  endif()
endif()
