// The root of every exception the program raises, and the run-time errors that any layer may raise.
#pragma once

#include <exception>
#include <string>

// An error with a fixed message for the user. what() is that message, byte for byte.
class Exception : public std::exception {
public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}

  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

private:
  std::string FMessage;
};

// The message of the exception being handled: the system's exceptions and every std::exception
// give their own, a failed allocation gives "Out of memory", anything else a generic text. Call
// only inside a catch block.
std::string CurrentExceptionMessage();

// The message of the exception in flight, as CurrentExceptionMessage gives it, and the errno
// behind it: an EStreamError's SystemError (base/FileErrors.h), 0 for every other exception.
// Call only inside a catch block.
void CurrentFailure(std::string& Message, int& SystemError);

// CurrentFailure, giving also the reason in words of a stream error (empty for all others).
void CurrentFailure(std::string& Message, int& SystemError, std::string& Reason);

// An allocation from the program's heap could not be met.
class EOutOfMemory : public Exception {
public:
  EOutOfMemory() : Exception("Out of memory") {}
};

// A size or count does not fit the 32-bit signed range that files and streams use.
class ERangeError : public Exception {
public:
  ERangeError() : Exception("Range error") {}
};
