// Looking at a file before new contents replace it: whether it holds those very bytes, and when it
// was last modified. Like the rest of base/, failures come back as values, never as exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace File {

// What a file holds, next to the bytes that would replace it.
enum class TComparison {
  Missing,    // nothing is at the path
  NotRegular, // a folder, a device, a FIFO, or a symbolic link that is not followed: never opened
  Same,       // exactly the bytes
  Different,  // other bytes, or another number of them
  Unreadable, // a regular file, or a folder on the way, that could not be looked at or read
};

// Compares the file at Path with the Size bytes at Data, reading it a block at a time, so that it
// costs no memory of the file's size. A symbolic link is followed only when FollowLinks; nothing
// but a regular file is ever opened, so a FIFO or a device is neither waited on nor touched.
TComparison CompareContents(const std::string& Path, const void* Data, std::size_t Size,
                            bool FollowLinks);

// When the file at Path (a link followed) was last modified, in nanoseconds since 1970; empty when
// it cannot be looked at.
std::optional<std::int64_t> ModificationTime(const std::string& Path);

} // namespace File
