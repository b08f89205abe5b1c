#ifndef DEVSIM_COUNTER_H
#define DEVSIM_COUNTER_H
/* A counter shared by every process of a simulated device: a file of exactly
 * 8 bytes holding one native-endian unsigned 64-bit number, changed only by
 * atomic adds through MAP_SHARED mappings.  The state directory's "vclock"
 * (milliseconds of sleep skipped by sleep scaling) and "flash_written" (bytes
 * written to flash) have this format.  Link devsim_counter to use it. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Maps the counter at path, creating a zero counter when the file is missing
 * or shorter than 8 bytes.  NULL with errno set on failure.  The mapping
 * lives until the process ends. */
uint64_t* devsim_counter_map(const char* path);

/* Adds delta and returns the value before the add. */
uint64_t devsim_counter_add(uint64_t* counter, uint64_t delta);

/* The current value. */
uint64_t devsim_counter_load(const uint64_t* counter);

/* The value of the counter file at path without mapping it (0 when the file
 * is missing); for readers such as the launcher's report. */
uint64_t devsim_counter_read(const char* path);

#ifdef __cplusplus
}
#endif

#endif
