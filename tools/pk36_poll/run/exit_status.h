#pragma once

// pk36-poll's exit statuses, as --help lists them.
namespace pk36poll {

enum ExitStatus {
  kExitOk = 0,
  kExitCannotRun = 1,
  kExitUsage = 2,
  kExitNotConfirmed = 3,
  kExitNoAnswer = 4,
  kExitNoRound = 5,
  // Stopped by a signal: 128 + its number (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).
  kExitSignalBase = 128,
};

}  // namespace pk36poll
