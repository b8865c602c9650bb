// SPDX-License-Identifier: BSD-2-Clause-Patent
// The cost programs' answer to their command line: Usage on standard output
// for --help, on standard error for one the program does not take.
#pragma once

#include <cstdio>
#include <cstring>

/**
  Answers --help (Usage on standard output, 0) and a command line the program
  does not take, Accepted false (Usage on standard error, 2); returns -1 when
  the program is to run.
**/
inline int AnswerCommandLine(int Argc, char **Argv, const char *Usage, bool Accepted) {
  if (Argc == 2 && (std::strcmp(Argv[1], "--help") == 0 || std::strcmp(Argv[1], "-h") == 0)) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (!Accepted) {
    std::fputs(Usage, stderr);
    return 2;
  }
  return -1;
}
