// How tarnwick-unpack shows what it found: the report and the check as text a person reads, or
// as one JSON object per file for scripts, and the messages of a failed file.
#pragma once

#include "jj2/JJ2Report.h"
#include "jj2/Unpack.h"

#include <string>

namespace Report {

// The report of one file as indented text, beginning with a line that names File.
std::string InfoText(const std::string& File, const TJJ2Report& Report);

// The check of one file: "FILE: OK", or "FILE:" and every problem on a line of its own; notes
// follow on lines of their own either way.
std::string CheckText(const std::string& File, const TJJ2Report& Report);

// One line of JSON for the report of File, with every figure as a number and every text as UTF-8.
std::string Json(const std::string& File, const TJJ2Report& Report);

// One line of JSON for a file that could not be read.
std::string JsonError(const std::string& File, const std::string& Message);

// What went wrong in a failed unpack, as the command line says it: the engine's message, led by
// the stream when one was being inflated or written, and followed by the system's reason or the
// engine's own when there is one ("stream 2: Data error", "Unable to open file "x": Permission
// denied", "stream 3: Stream read error: the file ends inside the chunk").
std::string FailureText(const TUnpackResult& Result);

} // namespace Report
