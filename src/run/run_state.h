// Everything that lives for the whole run: what the diagnosis of a failure
// looks back at.
#ifndef DIRHEAD_RUN_RUN_STATE_H_
#define DIRHEAD_RUN_RUN_STATE_H_

#include "header/schemes.h"
#include "run/configuration.h"

namespace dirhead {

struct RunState {
  Configuration configuration;
  HeaderLines header_lines;  // loaded once, edited for every directory
};

}  // namespace dirhead

#endif  // DIRHEAD_RUN_RUN_STATE_H_
