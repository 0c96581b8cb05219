/*
 * Writes a temporary's suffix from its writer's two numbers and parses such a name back into them.
 * The parser is a template over the character type, so narrow and wide names obey the same rules.
 * It finds the last mark, takes two numbers off the text behind it and then checks what is left; a
 * failure at any step gives no writer.
 */
#include "platform/temporary_name.h"

#include <algorithm>
#include <limits>

namespace dirhead {
namespace {

// ASCII text in a name's own characters: the same in both widths.
template <typename Char>
std::basic_string<Char> Widened(std::string_view ascii) {
  return std::basic_string<Char>(ascii.begin(), ascii.end());
}

template <typename Char>
bool IsDigit(Char c) {
  return c >= Char('0') && c <= Char('9');
}

template <typename Char>
bool IsLetterOrDigit(Char c) {
  return IsDigit(c) || (c >= Char('a') && c <= Char('z')) ||
         (c >= Char('A') && c <= Char('Z'));
}

// One or more decimal digits at the front of `*rest` that fit in 64 bits,
// ended by a '-', taken off `*rest` with the '-'.
template <typename Char>
bool TakeNumber(std::basic_string_view<Char>* rest, unsigned long long* value) {
  constexpr unsigned long long kMost =
      std::numeric_limits<unsigned long long>::max();
  std::size_t digits = 0;
  *value = 0;
  while (digits < rest->size() && IsDigit((*rest)[digits])) {
    const auto digit =
        static_cast<unsigned long long>((*rest)[digits] - Char('0'));
    // Tests before multiplying, so `*value` cannot wrap. With 1844674407370955161 read so far, a
    // further 5 gives exactly the 64-bit maximum and passes, while a 6 lowers the limit to
    // 1844674407370955160 and fails.
    if (*value > (kMost - digit) / 10) {
      return false;
    }
    *value = *value * 10 + digit;
    ++digits;
  }
  // The size test must precede the index: digits may run to the end of the text.
  if (digits == 0 || digits == rest->size() || (*rest)[digits] != Char('-')) {
    return false;
  }
  rest->remove_prefix(digits + 1);
  return true;
}

template <typename Char>
std::optional<TemporaryWriter> WriterOf(std::basic_string_view<Char> name) {
  const std::basic_string<Char> mark = Widened<Char>(kTemporaryMark);
  // Searching from the end skips a mark inside the borrowed name. A match at 0 is refused below
  // because the mark's own '.' would then be the leading one; "..dirhead-7-0-zzzzzz" matches at 1
  // and passes.
  const std::size_t at = name.rfind(mark);
  // The leading '.' comes before the mark, the borrowed name between them.
  if (name.size() < 2 || name.front() != Char('.') || at == 0 ||
      at == std::basic_string_view<Char>::npos) {
    return std::nullopt;
  }
  std::basic_string_view<Char> rest = name.substr(at + mark.size());
  TemporaryWriter writer;
  // The order matters: each call moves `rest` past its number and '-', so the length test sees
  // only the unique letters.
  if (!TakeNumber(&rest, &writer.process) ||
      !TakeNumber(&rest, &writer.start) || writer.process == 0 ||
      rest.size() != kTemporaryUniqueLength ||
      !std::all_of(rest.begin(), rest.end(), IsLetterOrDigit<Char>)) {
    return std::nullopt;
  }
  return writer;
}

}  // namespace

std::string TemporarySuffix(const TemporaryWriter& writer) {
  std::string suffix(kTemporaryMark);
  suffix += std::to_string(writer.process);
  suffix += '-';
  suffix += std::to_string(writer.start);
  suffix += '-';
  // 'X' is itself a letter, so a pattern not yet made unique also reads back as its writer's.
  suffix.append(kTemporaryUniqueLength, 'X');
  return suffix;
}

std::wstring WideTemporarySuffix(const TemporaryWriter& writer) {
  return Widened<wchar_t>(TemporarySuffix(writer));
}

std::optional<TemporaryWriter> TemporaryWriterOf(std::string_view name) {
  return WriterOf(name);
}

std::optional<TemporaryWriter> TemporaryWriterOf(std::wstring_view name) {
  return WriterOf(name);
}

}  // namespace dirhead
