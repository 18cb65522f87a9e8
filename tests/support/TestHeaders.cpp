// Compiled only to make the precompiled header of gtest, JSON and the standard library that the test
// programs share under clang (tests/CMakeLists.txt); it holds no code of its own.
