/*
 * Gives messages and sites their report text and throws failures that come without a platform
 * status. FatalError::what rests on MessageText, so the message texts have to stay string
 * literals.
 */
#include "core/fatal_error.h"

#include <array>
#include <cstdio>

namespace dirhead {

std::string_view MessageText(Message message) {
  switch (message) {
    case Message::kFileNotFound:
      return "File not found";
    case Message::kPathNotFound:
      return "Path not found";
    case Message::kPathFileAccessError:
      return "Path/File access error";
    case Message::kPermissionDenied:
      return "Permission denied";
    case Message::kTooManyFiles:
      return "Too many files";
    case Message::kBadFileName:
      return "Bad file name";
    case Message::kFileAlreadyOpen:
      return "File already open";
    case Message::kInputPastEndOfFile:
      return "Input past end of file";
    case Message::kDiskFull:
      return "Disk full";
    case Message::kDeviceIoError:
      return "Device I/O error";
    case Message::kIllegalFunctionCall:
      return "Illegal function call";
    case Message::kOverflow:
      return "Overflow";
    case Message::kTypeMismatch:
      return "Type mismatch";
    case Message::kSubscriptOutOfRange:
      return "Subscript out of range";
    case Message::kOutOfStringSpace:
      return "Out of string space";
    case Message::kOutOfMemory:
      return "Out of memory";
  }
  // Reached only by a value that is no enumerator, since every case above returns.
  return "Internal error";
}

std::string LocationText(Site site) {
  const auto code = static_cast<std::uint32_t>(site);
  // Nine characters and the NUL that snprintf adds.
  std::array<char, 10> text{};
  // High half first: kListingSize, 0x02000040, gives "0200:0040".
  std::snprintf(text.data(), text.size(), "%04X:%04X", code >> 16U,
                code & 0xFFFFU);
  return {text.data(), 9};
}

const char* FatalError::what() const noexcept {
  // A literal is NUL-terminated and outlives the exception, so its bare pointer can be returned.
  return MessageText(message_).data();
}

void Fail(Message message, Site site) { throw FatalError(message, site); }

}  // namespace dirhead
