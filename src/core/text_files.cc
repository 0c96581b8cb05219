#include "core/text_files.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dirhead {
namespace {

constexpr char kCr = '\x0D';
constexpr char kLf = '\x0A';
constexpr char kNul = '\x00';
constexpr char kCtrlZ = '\x1A';

// The bytes Read line must stop at; everything else is copied in runs.
constexpr bool IsLineControl(char byte) {
  return byte == kCr || byte == kLf || byte == kNul || byte == kCtrlZ;
}

// The first byte below 0x20 in [begin, end), or end. Listing text is almost
// all printable, so eight bytes are tested at a time: a byte below 0x20
// sets its top bit in (word - 0x20...) & ~word, and the lowest such bit is
// exact.
const char* FindControlByte(const char* begin, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kLow = 0x2020'2020'2020'2020ULL;
    constexpr std::uint64_t kHigh = 0x8080'8080'8080'8080ULL;
    auto below = [&](const char* at) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      return (word - kLow) & ~word & kHigh;
    };
    // Two words a turn: lines are some sixty bytes long.
    while (end - begin >= 16 && (below(begin) | below(begin + 8)) == 0) {
      begin += 16;
    }
    while (end - begin >= 8) {
      if (const std::uint64_t found = below(begin); found != 0) {
        return begin + (std::countr_zero(found) >> 3U);
      }
      begin += 8;
    }
  }
  while (begin != end && static_cast<unsigned char>(*begin) >= 0x20) {
    ++begin;
  }
  return begin;
}

// The first CR, LF, NUL or Ctrl-Z in [begin, end), or end.
const char* FindLineControl(const char* begin, const char* end) {
  const char* found = FindControlByte(begin, end);
  while (found != end && !IsLineControl(*found)) {
    found = FindControlByte(found + 1, end);  // a tab or another control
  }
  return found;
}

}  // namespace

Message MessageFor(IoStatus status, FileOperation operation) {
  switch (status) {
    case IoStatus::kFileNotFound:
      return Message::kFileNotFound;
    case IoStatus::kPathNotFound:
      return Message::kPathNotFound;
    case IoStatus::kAccessDenied:
      return Message::kPathFileAccessError;
    case IoStatus::kLocked:
      return Message::kPermissionDenied;
    case IoStatus::kNoSpace:
      return Message::kDiskFull;
    case IoStatus::kDeviceError:
      return Message::kDeviceIoError;
    case IoStatus::kBadName:
      return Message::kBadFileName;
    case IoStatus::kNoMemory:
      return Message::kOutOfMemory;
    case IoStatus::kOk:
    case IoStatus::kOther:
      break;
  }
  switch (operation) {
    case FileOperation::kOpenForReading:
      return Message::kFileNotFound;
    case FileOperation::kOpenForWriting:
      return Message::kTooManyFiles;
    case FileOperation::kLock:
      return Message::kPermissionDenied;
    case FileOperation::kRead:
    case FileOperation::kWrite:
    case FileOperation::kClose:
      break;
  }
  return Message::kDeviceIoError;
}

struct TextFiles::OpenFile {
  OpenFile(bool writing_file, std::string file_path)
      : writing(writing_file),
        path(std::move(file_path)),
        buffer(writing ? kWriteBlockSize : kReadBlockSize) {}

  bool writing;
  std::string path;
  FileId id = 0;
  std::vector<char> buffer;
  std::size_t position = 0;  // next byte to read
  std::size_t valid = 0;     // bytes in the buffer
  bool data_available = true;
};

TextFiles::TextFiles(FileSystem& file_system) : file_system_(file_system) {}

TextFiles::~TextFiles() { AbandonAll(); }

std::unique_ptr<TextFiles::OpenFile>& TextFiles::Slot(int number) {
  // Numbers are chosen by the tool itself, never by its input.
  return slots_.at(static_cast<std::size_t>(number));
}

TextFiles::OpenFile& TextFiles::Reading(int number) {
  std::unique_ptr<OpenFile>& slot = Slot(number);
  if (!slot || slot->writing) {
    throw std::logic_error("file number not open for reading");
  }
  return *slot;
}

TextFiles::OpenFile& TextFiles::Writing(int number) {
  std::unique_ptr<OpenFile>& slot = Slot(number);
  if (!slot || !slot->writing) {
    throw std::logic_error("file number not open for writing");
  }
  return *slot;
}

void TextFiles::Check(IoStatus status, FileOperation operation, Site site) {
  if (status != IoStatus::kOk) {
    Fail(MessageFor(status, operation), site);
  }
}

void TextFiles::OpenForReading(int number, const std::string& path, Site site) {
  std::unique_ptr<OpenFile>& slot = Slot(number);
  if (slot) {
    Fail(Message::kFileAlreadyOpen, site);
  }
  auto file = std::make_unique<OpenFile>(false, path);
  Check(file_system_.OpenForReading(path, &file->id),
        FileOperation::kOpenForReading, site);
  slot = std::move(file);
}

void TextFiles::OpenForWriting(int number, const std::string& path,
                               Durability durability, Site site) {
  std::unique_ptr<OpenFile>& slot = Slot(number);
  const bool path_in_use =
      std::any_of(slots_.begin(), slots_.end(), [&](const auto& other) {
        return other && other->writing && other->path == path;
      });
  if (slot || path_in_use) {
    Fail(Message::kFileAlreadyOpen, site);
  }
  auto file = std::make_unique<OpenFile>(true, path);
  Check(file_system_.OpenForWriting(path, durability, &file->id),
        FileOperation::kOpenForWriting, site);
  slot = std::move(file);
}

void TextFiles::Close(int number, Site site) {
  std::unique_ptr<OpenFile>& slot = Slot(number);
  if (!slot) {
    return;
  }
  if (slot->writing) {
    // A failed flush leaves the file open, so the fatal error drops it and
    // the old content stays.
    Flush(*slot, site);
  }
  const std::unique_ptr<OpenFile> file = std::move(slot);
  Check(file_system_.Close(file->id), FileOperation::kClose, site);
}

void TextFiles::CloseAll(Site site) {
  for (int number = 0; number <= kMaxFileNumber; ++number) {
    Close(number, site);
  }
}

void TextFiles::LockWorkingFolder(Site site) {
  Check(file_system_.LockWorkingFolder(), FileOperation::kLock, site);
}

void TextFiles::AbandonAll() noexcept {
  for (std::unique_ptr<OpenFile>& slot : slots_) {
    if (slot) {
      file_system_.Abandon(slot->id);
      slot.reset();
    }
  }
}

void TextFiles::Flush(int number, Site site) { Flush(Writing(number), site); }

void TextFiles::Abandon(int number) noexcept {
  std::unique_ptr<OpenFile>& slot = slots_[static_cast<std::size_t>(number)];
  if (slot) {
    file_system_.Abandon(slot->id);
    slot.reset();
  }
}

void TextFiles::Sync(std::span<const int> numbers, std::size_t* synced,
                     Site site) {
  std::vector<FileId> ids;
  ids.reserve(numbers.size());
  for (const int number : numbers) {
    // A failed write is this file's failure; those before it are left to
    // sync in their own Close.
    *synced = ids.size();
    OpenFile& file = Writing(number);
    Flush(file, site);
    ids.push_back(file.id);
  }
  Check(file_system_.Sync(ids, synced), FileOperation::kClose, site);
}

bool TextFiles::Fill(OpenFile& file, Site site) {
  if (!file.data_available) {
    return false;
  }
  std::size_t count = 0;
  Check(file_system_.Read(file.id, file.buffer.data(), file.buffer.size(),
                          &count),
        FileOperation::kRead, site);
  file.position = 0;
  file.valid = count;
  if (count == 0) {
    file.data_available = false;
    return false;
  }
  return true;
}

bool TextFiles::HasLine(OpenFile& file, Site site) {
  if (file.position == file.valid && !Fill(file, site)) {
    return false;
  }
  if (file.buffer[file.position] == kCtrlZ) {
    file.data_available = false;
    return false;
  }
  return file.data_available;
}

bool TextFiles::AtEnd(int number, Site site) {
  return !HasLine(Reading(number), site);
}

std::string_view TextFiles::ReadLineInPlace(int number, std::string* spill,
                                            Site site) {
  OpenFile& file = Reading(number);
  if (!HasLine(file, site)) {
    Fail(Message::kInputPastEndOfFile, site);
  }
  // Nearly every line ends with a CR inside the block it starts in, with
  // the next byte there too: then the line is the block's bytes as they
  // are. Every other line is put together byte by byte in `*spill`.
  const char* const begin = file.buffer.data() + file.position;
  const char* const end = file.buffer.data() + file.valid;
  const char* const stop = FindLineControl(begin, end);
  if (stop + 1 < end && *stop == kCr) {
    if (static_cast<std::size_t>(stop - begin) > kMaxLineLength) {
      Fail(Message::kIllegalFunctionCall, site);
    }
    file.position = static_cast<std::size_t>(stop + 1 - file.buffer.data());
    if (file.buffer[file.position] == kLf) {
      ++file.position;
    }
    return {begin, static_cast<std::size_t>(stop - begin)};
  }
  spill->clear();
  ReadLineBytes(file, spill, site);
  return *spill;
}

void TextFiles::ReadLine(int number, std::string* line, Site site) {
  const std::string_view text = ReadLineInPlace(number, line, site);
  if (text.data() != line->data()) {
    line->assign(text);
  }
}

void TextFiles::ReadLineBytes(OpenFile& file, std::string* line, Site site) {
  auto append = [&](const char* bytes, std::size_t count) {
    if (line->size() + count > kMaxLineLength) {
      Fail(Message::kIllegalFunctionCall, site);
    }
    line->append(bytes, count);
  };
  // Set right after a bare LF: a CR there belongs to the line as well.
  bool after_line_feed = false;
  for (;;) {
    if (file.position == file.valid && !Fill(file, site)) {
      return;
    }
    const char* const begin = file.buffer.data() + file.position;
    const char* const end = file.buffer.data() + file.valid;
    const char* const stop = FindLineControl(begin, end);
    if (stop != begin) {
      append(begin, static_cast<std::size_t>(stop - begin));
      after_line_feed = false;
    }
    file.position = static_cast<std::size_t>(stop - file.buffer.data());
    if (stop == end) {
      continue;
    }
    ++file.position;
    switch (*stop) {
      case kCr:
        if (after_line_feed) {
          append(stop, 1);
          after_line_feed = false;
          break;
        }
        if (file.position == file.valid && !Fill(file, site)) {
          return;
        }
        if (file.buffer[file.position] == kLf) {
          ++file.position;
        }
        return;
      case kLf:
        append(stop, 1);
        after_line_feed = true;
        break;
      case kNul:
        break;
      default:  // Ctrl-Z: nothing after it is ever read.
        file.data_available = false;
        return;
    }
  }
}

std::string TextFiles::ReadLine(int number, Site site) {
  std::string line;
  ReadLine(number, &line, site);
  return line;
}

void TextFiles::Flush(OpenFile& file, Site site) {
  if (file.valid == 0) {
    return;
  }
  Check(file_system_.Write(file.id,
                           std::string_view(file.buffer.data(), file.valid)),
        FileOperation::kWrite, site);
  file.valid = 0;
}

void TextFiles::WriteText(int number, std::string_view text, Site site) {
  OpenFile& file = Writing(number);
  while (!text.empty()) {
    const std::size_t count =
        std::min(file.buffer.size() - file.valid, text.size());
    std::memcpy(file.buffer.data() + file.valid, text.data(), count);
    file.valid += count;
    text.remove_prefix(count);
    if (file.valid == file.buffer.size()) {
      Flush(file, site);
    }
  }
}

void TextFiles::WriteLine(int number, std::string_view text, Site site) {
  WriteText(number, text, site);
  WriteText(number, "\r\n", site);
}

}  // namespace dirhead
