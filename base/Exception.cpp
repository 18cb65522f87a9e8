// The message of an exception in flight, whatever its class, and the errno behind it.
#include "base/Exception.h"

#include "base/FileErrors.h"

#include <new>

std::string CurrentExceptionMessage() {
  try {
    // Rethrows the exception being handled so the clauses below can sort it by type; with none in
    // flight, std::terminate is called.
    throw;
  } catch (const Exception& error) {
    return error.Message();
  } catch (const std::bad_alloc&) {
    // Must stay above the std::exception clause, which would otherwise catch std::bad_alloc and
    // return its own what() text.
    return EOutOfMemory().Message();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "An error of unknown kind occurred";
  }
}

void CurrentFailure(std::string& Message, int& SystemError) {
  std::string reason;
  CurrentFailure(Message, SystemError, reason);
}

void CurrentFailure(std::string& Message, int& SystemError, std::string& Reason) {
  // Reset first, so any exception other than EStreamError reports 0 and an empty reason, not the
  // caller's old values.
  SystemError = 0;
  Reason.clear();
  try {
    throw;
  } catch (const EStreamError& error) {
    SystemError = error.SystemError;
    Reason = error.Reason;
    Message = error.Message();
  } catch (...) {
    Message = CurrentExceptionMessage();
  }
}
