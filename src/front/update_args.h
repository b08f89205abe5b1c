#pragma once
// The command line of the update applet: parsing it into the request and
// the server address checks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/update_request.h"

// Fills *pstPara from argv[1..argc-1] (argv[0], the program name, is not
// parsed) and appends every unrecognised word to pszUpdatePara, a terminated
// text of ulParaSize bytes: each word in its shell form (upd::ShellWord)
// followed by one blank, so that a shell hands each back unchanged.  The image-type
// flags are masked with the chosen flash layout's supported set.
// Returns 0, -1 when a count check failed (nothing parsed) or at least one
// word was not recognised, or -2 when a value does not fit its field, a
// directory with "/Program.bin" behind it and, when it begins with "-",
// "./" in front (reported, naming the word that takes it; parsing stops
// there).  A word that takes a value but stands last counts as
// unrecognised but is not appended (a relaunch would give it a value).
// pszUpdatePara holds whole words only: it ends before the first
// unrecognised word that no longer fits with its blank.
[[nodiscard]] int UPDATE_ParseArgs(int argc, char* const argv[], UPDATE_PARA_S* pstPara,
                                   char* pszUpdatePara, size_t ulParaSize);

// For each position of argv, whether the parser takes that word as the value
// of "-p" or "-password".
[[nodiscard]] std::vector<bool> UPDATE_PasswordWords(int argc, char* const argv[]);

// Overwrites the words that the parser takes as the password with "*", in
// place: other processes read a process's words from its argument memory.
void UPDATE_HidePasswordWords(int argc, char* argv[]);

// True when the parser reads "-loop" among the words (as a word, not as the
// value of another): the run was launched by another updater.
[[nodiscard]] bool UPDATE_ArgsSayLoop(int argc, char* const argv[]);

// 0 when the transport needs no server or remote is a dotted IPv4 address;
// else -1 after printing the usage text (no address) or reporting the bad
// address.
[[nodiscard]] int UPDATE_CheckRemote(const UPDATE_PARA_S* pstPara);

// 0 for four dot-separated groups of one to three digits, else -1 (with a
// report for a misplaced dot or a bad last group).
[[nodiscard]] int UPDATE_CheckIpAddr(const char* pszAddr);
