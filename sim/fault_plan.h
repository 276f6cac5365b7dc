// Faults as a bench technician types them, on the command line (--fault)
// and on the console (fault ...): KIND[:ARG][@N][xCOUNT], firing on the N-th
// request from now (default 1), COUNT times in a row (default 1).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "simulator.h"

namespace toblix::sim {

struct FaultPlan {
  Fault fault;
  int nth = 1;    // the request it first fires on, counted from now
  int count = 1;  // how many requests in a row it fires on
};

// The kinds by name, with what ARG means and an example each (for --help).
struct FaultKindName {
  const char* name;
  Fault::Kind kind;
  const char* arg;  // nullptr: takes no ARG
  int default_arg;
  const char* help;
  const char* example;
};
extern const std::array<FaultKindName, 15> kFaultKinds;

// A plan, or nullopt with why in error.
std::optional<FaultPlan> ParseFaultPlan(std::string_view text, std::string& error);

// "status:4@2x3"-style text of a plan, for status lines.
std::string FaultPlanText(const FaultPlan& plan);
const char* FaultKindNameOf(Fault::Kind kind);

// The --help lines: one per kind, with its example.
std::string FaultHelp();

}  // namespace toblix::sim
