// Assertions on the exceptions that the program raises: their class and their exact message.
#pragma once

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace Fixtures {

// The whole message, also one with a zero byte inside that what() would cut short.
inline std::string MessageOf(const Exception& Error) {
  return Error.Message();
}
inline std::string MessageOf(const std::exception& Error) {
  return Error.what();
}

// Succeeds when Function throws a TException (or a subclass) whose what() is Message.
template <class TException, class TFunction>
::testing::AssertionResult Raises(TFunction&& Function, const std::string& Message) {
  try {
    Function();
  } catch (const TException& error) {
    if (MessageOf(error) == Message) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "message \"" << MessageOf(error) << "\", expected \"" << Message << "\"";
  } catch (const std::exception& error) {
    return ::testing::AssertionFailure()
           << "threw " << typeid(error).name() << " \"" << error.what() << "\", expected "
           << typeid(TException).name();
  }
  return ::testing::AssertionFailure() << "threw nothing, expected " << typeid(TException).name();
}

} // namespace Fixtures
