#include "core/text_files.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dirhead {
namespace {

constexpr char kCr = '\x0D';
constexpr char kLf = '\x0A';
constexpr char kNul = '\x00';
constexpr char kCtrlZ = '\x1A';

// The bytes ReadLine must stop at; everything else is copied in runs.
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

#if defined(__SSE2__)
// One bit for each of the sixteen bytes at `at` that is below 0x20: the
// bytes whose unsigned minimum with 0x1F is themselves.
inline unsigned ControlByteMask(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i below =
      _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8('\x1F')), bytes);
  return static_cast<unsigned>(_mm_movemask_epi8(below));
}
#endif

// The first byte below 0x20 in [begin, end), or end, sixteen bytes at a
// time where the machine allows; nothing is read outside [begin, end).
inline const char* FindControlByteWide(const char* begin, const char* end) {
#if defined(__SSE2__)
  // Two blocks a turn: lines are some sixty bytes long.
  while (end - begin >= 32) {
    const unsigned low = ControlByteMask(begin);
    const unsigned high = ControlByteMask(begin + 16);
    if ((low | high) != 0) {
      return begin + std::countr_zero(low | (high << 16U));
    }
    begin += 32;
  }
  if (end - begin >= 16) {
    if (const unsigned found = ControlByteMask(begin); found != 0) {
      return begin + std::countr_zero(found);
    }
    begin += 16;
  }
#endif
  return FindControlByte(begin, end);
}

// The first CR, LF, NUL or Ctrl-Z in [begin, end), or end.
const char* FindLineControl(const char* begin, const char* end) {
  const char* found = FindControlByteWide(begin, end);
  while (found != end && !IsLineControl(*found)) {
    found = FindControlByteWide(found + 1, end);  // a tab or another control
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
    case IoStatus::kNoDescriptor:
      return Message::kTooManyFiles;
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

void Check(Status status, FileOperation operation, Site site) {
  if (!status.ok()) {
    const Message message = MessageFor(status.code, operation);
    throw FatalError(message, site, std::move(status));
  }
}

// --- TextReader ----------------------------------------------------------

TextReader::TextReader(FileSystem& file_system, std::string path, Site site)
    : path_(std::move(path)),
      buffer_(std::make_unique_for_overwrite<char[]>(kReadBlockSize)) {
  Check(file_system.OpenForReading(path_, &file_),
        FileOperation::kOpenForReading, site);
}

void TextReader::FailLine(Message message, Site site) const {
  Status status;
  status.path = path_;
  FatalError error(message, site, std::move(status));
  error.set_line(lines_read_ + 1, line_start_);
  throw error;
}

TextReader::TextReader(std::string path, std::unique_ptr<Reader> file)
    : path_(std::move(path)),
      file_(std::move(file)),
      buffer_(std::make_unique_for_overwrite<char[]>(kReadBlockSize)) {}

bool TextReader::Fill(Site site) {
  if (!data_available_) {
    return false;
  }
  if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
    throw ReadStopped();
  }
  std::size_t count = 0;
  Status status = file_->Read(buffer_.get(), kReadBlockSize, &count);
  if (!status.ok()) {
    if (status.path.empty()) {
      status.path = path_;
    }
    Check(std::move(status), FileOperation::kRead, site);
  }
  buffer_start_ += valid_;
  position_ = 0;
  valid_ = count;
  if (count == 0) {
    data_available_ = false;
    return false;
  }
  return true;
}

bool TextReader::HasLine(Site site) {
  if (position_ == valid_ && !Fill(site)) {
    return false;
  }
  if (buffer_[position_] == kCtrlZ) {
    data_available_ = false;
    return false;
  }
  return data_available_;
}

bool TextReader::AtEnd(Site site) { return !HasLine(site); }

std::string_view TextReader::ReadLineInPlace(std::string* spill, Site site) {
  // Asked right after AtEnd, as it nearly always is, the next byte is in
  // the buffer already and not Ctrl-Z.
  const bool next_is_text =
      position_ < valid_ && data_available_ && buffer_[position_] != kCtrlZ;
  if (!next_is_text && !HasLine(site)) {
    FailLine(Message::kInputPastEndOfFile, site);
  }
  line_start_ = Offset();
  // Nearly every line ends with a CR inside the block it starts in, with
  // the next byte there too: then the line is the block's bytes as they
  // are. Every other line is put together byte by byte in `*spill`.
  const char* const begin = buffer_.get() + position_;
  const char* const end = buffer_.get() + valid_;
  const char* const stop = FindLineControl(begin, end);
  if (stop + 1 < end && *stop == kCr) {
    if (static_cast<std::size_t>(stop - begin) > kMaxLineLength) {
      FailLine(Message::kIllegalFunctionCall, site);
    }
    position_ = static_cast<std::size_t>(stop + 1 - buffer_.get());
    if (buffer_[position_] == kLf) {
      ++position_;
    }
    ++lines_read_;
    return {begin, static_cast<std::size_t>(stop - begin)};
  }
  spill->clear();
  ReadLineBytes(spill, site);
  ++lines_read_;
  return *spill;
}

void TextReader::ReadLine(std::string* line, Site site) {
  const std::string_view text = ReadLineInPlace(line, site);
  if (text.data() != line->data()) {
    line->assign(text);
  }
}

std::string TextReader::ReadLine(Site site) {
  std::string line;
  ReadLine(&line, site);
  return line;
}

void TextReader::ReadLineBytes(std::string* line, Site site) {
  auto append = [&](const char* bytes, std::size_t count) {
    if (line->size() + count > kMaxLineLength) {
      FailLine(Message::kIllegalFunctionCall, site);
    }
    line->append(bytes, count);
  };
  // Set right after a bare LF: a CR there belongs to the line as well.
  bool after_line_feed = false;
  for (;;) {
    if (position_ == valid_ && !Fill(site)) {
      return;
    }
    const char* const begin = buffer_.get() + position_;
    const char* const end = buffer_.get() + valid_;
    const char* const stop = FindLineControl(begin, end);
    if (stop != begin) {
      append(begin, static_cast<std::size_t>(stop - begin));
      after_line_feed = false;
    }
    position_ = static_cast<std::size_t>(stop - buffer_.get());
    if (stop == end) {
      continue;
    }
    ++position_;
    switch (*stop) {
      case kCr:
        if (after_line_feed) {
          append(stop, 1);
          after_line_feed = false;
          break;
        }
        if (position_ == valid_ && !Fill(site)) {
          return;
        }
        if (buffer_[position_] == kLf) {
          ++position_;
        }
        return;
      case kLf:
        append(stop, 1);
        after_line_feed = true;
        if (bare_line_feeds_++ == 0) {
          first_bare_line_feed_line_ = lines_read_ + 1;  // this line's number
        }
        break;
      case kNul:
        break;
      default:  // Ctrl-Z: nothing after it is ever read.
        data_available_ = false;
        return;
    }
  }
}

void TextReader::Close(Site site) {
  const std::unique_ptr<Reader> file = std::move(file_);
  Status status = file->Close();
  if (!status.ok() && status.path.empty()) {
    status.path = path_;
  }
  Check(std::move(status), FileOperation::kClose, site);
}

// --- TextReplacement -------------------------------------------------------

TextReplacement::TextReplacement(TextFiles& files, std::string path,
                                 std::unique_ptr<Replacement> file)
    : files_(&files), path_(std::move(path)), file_(std::move(file)) {
  buffer_.reserve(kWriteBlockSize);
}

TextReplacement::TextReplacement(TextReplacement&& other) noexcept
    : files_(std::exchange(other.files_, nullptr)),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      buffer_(std::move(other.buffer_)) {}

TextReplacement::~TextReplacement() {
  if (files_ != nullptr) {
    files_->being_replaced_.erase(path_);
  }
}

namespace {

// A failure of a call on a file already open names the file.
void CheckFile(Status status, const std::string& path, FileOperation operation,
               Site site) {
  if (!status.ok() && status.path.empty()) {
    status.path = path;
  }
  Check(std::move(status), operation, site);
}

}  // namespace

void TextReplacement::Flush(Site site) {
  if (buffer_.empty()) {
    return;
  }
  CheckFile(file_->Append(std::string_view(buffer_.data(), buffer_.size())),
            path_, FileOperation::kWrite, site);
  buffer_.clear();
}

void TextReplacement::WriteText(std::string_view text, Site site) {
  while (!text.empty()) {
    const std::size_t count =
        std::min(kWriteBlockSize - buffer_.size(), text.size());
    buffer_.insert(buffer_.end(), text.begin(),
                   text.begin() + static_cast<std::ptrdiff_t>(count));
    text.remove_prefix(count);
    if (buffer_.size() == kWriteBlockSize) {
      Flush(site);
    }
  }
}

void TextReplacement::WriteLine(std::string_view text, Site site) {
  WriteText(text, site);
  WriteText("\r\n", site);
}

void TextReplacement::Finish(Site site) {
  Flush(site);
  CheckFile(file_->Finish(), path_, FileOperation::kClose, site);
  // Nothing more is written: a group of thousands waits without buffers.
  std::vector<char>().swap(buffer_);
}

void TextReplacement::Sync(Site site) {
  Flush(site);
  CheckFile(file_->Sync(), path_, FileOperation::kClose, site);
}

void TextReplacement::Commit(Site site) {
  // A failed flush leaves the file uncommitted, so that dropping it keeps
  // the old content.
  Flush(site);
  const std::unique_ptr<Replacement> file = std::move(file_);
  CheckFile(file->Commit(), path_, FileOperation::kClose, site);
}

// --- TextFiles ---------------------------------------------------------------

TextReplacement TextFiles::Replace(const std::string& path,
                                   Durability durability, Site site) {
  if (being_replaced_.contains(path)) {
    Fail(Message::kFileAlreadyOpen, site);
  }
  std::unique_ptr<Replacement> file;
  Check(file_system_.Replace(path, durability, &file),
        FileOperation::kOpenForWriting, site);
  // Should the entry find no memory, the file is dropped as it unwinds.
  TextReplacement replacement(*this, path, std::move(file));
  being_replaced_.insert(path);
  return replacement;
}

void TextScratch::Rewrite(std::string_view bytes, Site site) {
  Status status = file_->Rewrite(bytes);
  if (!status.ok() && status.path.empty()) {
    status.path = path_;
  }
  Check(std::move(status), FileOperation::kWrite, site);
}

TextReader TextScratch::ReadBack(Site site) {
  std::unique_ptr<Reader> reader;
  Status status = file_->ReadBack(&reader);
  if (!status.ok() && status.path.empty()) {
    status.path = path_;
  }
  Check(std::move(status), FileOperation::kOpenForReading, site);
  return {path_, std::move(reader)};
}

void TextFiles::SyncAll(std::span<TextReplacement* const> files, Site site,
                        std::size_t* failed) {
  std::vector<Replacement*> raw;
  raw.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    *failed = i;
    files[i]->Flush(site);
    raw.push_back(files[i]->file_.get());
  }
  *failed = 0;
  Status status = file_system_.SyncAll(raw, failed);
  if (!status.ok()) {
    CheckFile(std::move(status), files[*failed]->path(), FileOperation::kClose,
              site);
  }
}

TextScratch TextFiles::OpenScratch(const std::string& path, Site site) {
  std::unique_ptr<ScratchFile> file;
  Check(file_system_.OpenScratch(path, &file), FileOperation::kOpenForWriting,
        site);
  return {path, std::move(file)};
}

void TextFiles::LockWorkingFolder(Site site) {
  Check(file_system_.LockWorkingFolder(), FileOperation::kLock, site);
}

}  // namespace dirhead
