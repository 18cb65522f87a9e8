// Compiled only to make the precompiled header that the test programs share (tests/CMakeLists.txt);
// it holds no code of its own.
