// The child side of tarnwick-bench: one measured unpack (or none, for the baseline) in a fresh
// process, its figures printed on one line of name=value pairs, and the parent's reading of that
// line.
#pragma once

#include <array>

struct TFigures;

// The phases of one unpack, as the children time them.
constexpr int PhaseCount = 4;
constexpr std::array<const char*, PhaseCount> PhaseNames = {"read", "inflate", "write", "release"};

// tarnwick-bench --child MODE ...: runs one child (see UnpackChild.cpp for the modes) and prints
// its line. Throws std::runtime_error on an unknown mode or a failed unpack.
int ChildMain(int ArgCount, char** Args);

// Takes the figures a child of this program measured itself, which leave out its start-up, from
// its line in Figures.Output, in place of those its parent saw. Throws std::runtime_error when the
// line lacks one.
void TakeChildFigures(TFigures& Figures);
