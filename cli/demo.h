// toblix demo: a front-desk session against the built-in encoder simulator,
// which runs in this process on a pseudo-terminal.
#pragma once

#include <string>

#include "commands.h"

namespace toblix::cli {

struct DemoOptions {
  std::string port = "3";  // the port number mapped to the simulator
  bool progress = true;    // print each step as it happens
};

// Exit status 0 only when every step gave what it should.
Outcome RunDemo(const DemoOptions& options, bool json);

}  // namespace toblix::cli
