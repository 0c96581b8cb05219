// The exit statuses of dirhead, for schedulers and scripts.
#ifndef DIRHEAD_RUN_EXIT_STATUS_H_
#define DIRHEAD_RUN_EXIT_STATUS_H_

namespace dirhead {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
// The command line was refused: nothing was read or written.
inline constexpr int kExitUsage = 2;

}  // namespace dirhead

#endif  // DIRHEAD_RUN_EXIT_STATUS_H_
