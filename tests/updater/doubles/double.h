// Test doubles of the steps that the updater's run calls: each one is told
// its answer by the file "/doubles/<operation>" inside the appliance
// (blank-separated words; absent: the answer of a step that went well),
// appends "<operation> <arguments>" to "/doubles/calls.log", and then runs
// the shell command in "/doubles/<operation>.then" if there is one, so that a
// test can change the world at that moment of the run.
#pragma once

#include <stddef.h>

#include <string>

namespace doubles {

// Word i of the operation's answer as a number, or def.
long long Answer(const char *op, size_t i, long long def);
// Word i of the answer as text, or def.
std::string AnswerText(const char *op, size_t i, const std::string &def);
// Records the call and runs its ".then" command.
void Call(const char *op, const std::string &args = "");
// The current directory, for calls that must happen in the patch directory.
std::string Cwd();

}  // namespace doubles
