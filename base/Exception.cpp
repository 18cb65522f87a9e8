// The message of an exception in flight, whatever its class.
#include "base/Exception.h"

#include <new>

std::string CurrentExceptionMessage() {
  try {
    throw;
  } catch (const Exception& error) {
    return error.Message();
  } catch (const std::bad_alloc&) {
    return EOutOfMemory().Message();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "An error of unknown kind occurred";
  }
}
