// How the lines a run writes on the standard error show what they name:
// texts with their control bytes made visible, values in quotes, counts
// with their nouns, configuration lines by number.
#ifndef DIRHEAD_RUN_SHOWN_TEXT_H_
#define DIRHEAD_RUN_SHOWN_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace dirhead {

// `text` with control bytes as "^J" and DEL as "^?", so that a line that
// shows it stays one line.
std::string Shown(std::string_view text);

// `text` Shown in double quotes, so that blanks around it show; past 40
// bytes it is cut and ends in "...".
std::string Quoted(std::string_view text);

// "1 directory", "3 directories": the count and the noun it takes.
std::string Counted(long count, std::string_view one, std::string_view many);

// A count with its thousands marked: "32,766".
std::string Grouped(std::uint64_t count);

// "ZEB.CFG line 7".
std::string ConfigurationLine(long number);

// Where a listing's size field stands: "characters 15 to 21".
std::string SizeFieldText();

}  // namespace dirhead

#endif  // DIRHEAD_RUN_SHOWN_TEXT_H_
