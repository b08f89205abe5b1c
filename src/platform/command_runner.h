#pragma once
// Running external programs: through the shell, or directly without one.

// Runs pszCmd with the POSIX shell.  Returns 0 on a zero wait status, the
// exit code (1..255) of a command that exited non-zero, or -1 when the shell
// could not start or the command was killed by a signal.  Reports nothing.
[[nodiscard]] int UPDATE_System(const char* pszCmd);

// Runs pszCmd with the POSIX shell and returns system()'s raw wait status,
// for the callers that pass it on unchanged.
[[nodiscard]] int UPDATE_SystemStatus(const char* pszCmd);

// Splits pszCmd at blanks and tabs (no quoting) and runs the words without a
// shell.  Returns the result of UPDATE_RunArgv, -1 when the line breaks a
// limit (511 characters, 30 words, 63 characters a word), or the errno value
// when the word storage cannot be obtained.
[[nodiscard]] int UPDATE_ExecCmd(const char* pszCmd);

// Runs argv[0] (a path, the search path is not used) with argv, which ends
// with a null entry, and waits for it, also through stops and continuations.
// Returns the exit code, -1 when the child was killed by a signal or the wait
// failed, or the negative result of process creation.
[[nodiscard]] int UPDATE_RunArgv(char* const argv[]);

namespace upd {

// True when pszText reaches a program started by UPDATE_ExecCmd as exactly
// one word: not empty, no blank or tab, at most 63 characters.
[[nodiscard]] bool IsExecWord(const char* pszText);

// Runs pszCmd with the POSIX shell and reads the first line of its output
// into pszLine (iSize bytes, terminated; the line end kept).  Returns 0, -1
// when the pipe cannot be opened, 1 when the command gave no line.
[[nodiscard]] int ReadCommandLine(const char* pszCmd, char* pszLine, int iSize);

}  // namespace upd
