// The process around the program: its standard descriptors, running out of memory, and the
// check that standard output was written.
//
// main calls OpenClosedStandardDescriptors first, before any file is opened, so that no file of
// the run can become standard input, output or error (a message would go into the dictionary).
//
// Out of memory: every allocation through `new` (the containers, strings, the sorter's buffers)
// that the system refuses ends in OutOfMemory, never in an abort: the work and temporary files
// are removed (RunSignalCleanups), and the front end's report, set with SetOutOfMemoryReport,
// says so and ends the program (the command line: a message and exit 1; the form: the message
// on screen, the wait for Enter, exit 0). A reserve of memory is given back first, so that the
// report has room to work. Tests can make the Nth allocation fail (FailHeapAllocation).
#pragma once

#include <cstddef>
#include <string_view>

namespace kv::platform {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (0 for reading, 1 and 2
// for writing). False when one could not be opened (the program then has no safe way on).
bool OpenClosedStandardDescriptors();

// ---- Out of memory --------------------------------------------------------------------------

inline constexpr std::string_view kOutOfMemoryText = "not enough memory";

// Installs the new-handler that turns a refused allocation into OutOfMemory, and sets aside the
// reserve. `report` is the front end's: it tells the user and ends the program (it must not
// return; when it does, or when it is nullptr, "kvmaint: not enough memory" goes to standard
// error and the program ends with exit code 1).
void SetOutOfMemoryReport(void (*report)());
// Removes the work and temporary files, gives back the reserve and runs the report. For the
// new-handler, and for a catch of std::bad_alloc at the top of the program. A second failure
// while reporting writes the short message and ends with exit code 1 at once.
[[noreturn]] void OutOfMemory();

// Tests: the heap allocation after the next `skip` ones fails (once); -1 disarms. Counting
// starts now. Allocations through `new` in this process only.
void FailHeapAllocation(long skip);
// The heap allocations made through `new` since the process started (for sweeps that fail each
// one of a run in turn).
long HeapAllocations();

// ---- Standard output ------------------------------------------------------------------------

// Writes all of `bytes` to descriptor 1 (over EINTR and short writes). Returns 0 or the errno
// of the failure, which CloseStandardOutput reports as well. A closed pipe is SIGPIPE's case.
int WriteStandardOutput(std::string_view bytes);

// Flushes stdio's standard output and closes the file behind descriptor 1, which is left open
// on /dev/null. Returns 0 when everything written went out, else the errno of the first failure
// (a write through WriteStandardOutput or stdio, a full disk, /dev/full, an I/O error at the
// close). For every command, before it exits.
int CloseStandardOutput();

}  // namespace kv::platform
