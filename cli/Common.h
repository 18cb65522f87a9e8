// What the command-line programs share: the version text, the form of a usage error and of an
// option error, standard output that reports a failed write, and file names as a terminal shows
// them.
#pragma once

#include <optional>
#include <string>

namespace Common {

// Where the programs' --help sends bug reports.
constexpr const char* BugAddress = "https://github.com/tarnwick/tarnwick/issues";

// The version line of Program, then its copyright and licence, on standard output.
void PrintVersion(const char* Program);

// Says Problem on standard error, with a pointer to --help, and returns 2, the exit status of a
// usage error.
int UsageError(const char* Program, const std::string& Problem);

// Lets getopt_long word option errors itself, as GNU tools do ("option '--info' doesn't allow an
// argument", "invalid option -- 'x'"), under the name Program however the program was started:
// turns opterr on and makes Argv[0] Program. Call it before the first getopt_long; its optstring
// must not begin with ':'.
void PrepareOptions(int Argc, char** Argv, const char* Program);

// For an option that getopt_long has just complained about: adds the pointer to --help on
// standard error and returns 2.
int OptionError(const char* Program);

// The number of jobs that Text asks for, from 1 to 1024; empty when it is no such number.
std::optional<unsigned> JobsOf(const char* Text);

// The usage error for a number of jobs that JobsOf refused, naming the range:
// "invalid number of jobs '2000' (1 to 1024)".
std::string InvalidJobsProblem(const char* Text);

// Writes Text to standard output and flushes it, so that each line goes out as soon as it is
// ready, also into a pipe. A failure is kept for FinishOutput; later writes are still tried.
void WriteOutput(const std::string& Text);

// For a failure that leaves no file to blame, such as a result that cannot be printed for want of
// memory: says "PROGRAM: MESSAGE" on standard error with the message of the exception being
// handled and returns 1. Call only inside a catch block; it throws nothing.
int ProgramFailure(const char* Program) noexcept;

// Flushes and closes standard output, and returns the exit status it leaves: 0, or 1 after saying
// "PROGRAM: write error: REASON" on standard error when any write to it or its close failed. Call
// it once, last; it covers what printf wrote too (--help, --version).
int FinishOutput(const char* Program);

// Name as a terminal may show it. A name that holds a control character (a byte below 0x20, 0x7F,
// or U+0080 to U+009F in UTF-8) is quoted for the shell as GNU ls quotes it: in single quotes,
// each run of bytes that cannot be shown written as $'...' with C escapes (\n, \t, \033 ...), and
// a single quote as '\''; so "a\nb" becomes 'a'$'\n''b'. Within such a name, bytes that are not
// UTF-8 are escaped too. Every other name, including one that is not UTF-8, is returned as it is.
std::string QuoteName(const std::string& Name);

// The line that Program says on standard error about File: its name as QuoteName shows it, then
// Message with its control characters shown as Printable shows them, so that no byte of a name or
// of a message can forge a line or reach the terminal as a control character.
std::string ErrorLine(const char* Program, const std::string& File, const std::string& Message);

// Text with every control character shown as \xNN, so that no byte of a file or of a message can
// move the cursor or change the terminal: a byte below 0x20 or 0x7F, and U+0080 to U+009F in UTF-8
// as its two bytes ("\xc2\x9b"). Every other byte is kept, including those that are not UTF-8.
std::string Printable(const std::string& Text);

} // namespace Common
