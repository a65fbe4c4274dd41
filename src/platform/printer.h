// The printer "LPT1": the system's print spooler.
//
// The channel is opened lazily: the first line written starts `lpr` (found on PATH, started
// with a fixed argument list and no shell) and pipes the listing into it, so that a run without
// a listing sends no print job. When no spooler can be started, the listing is appended to the
// file LPT1.PRN in the current directory instead, and PrinterNote() says so.
#pragma once

#include <string>
#include <string_view>

namespace kv::platform {

// Writes the bytes of one listing line (the caller ends it with CR LF).
void PrinterWrite(std::string_view bytes);

// Ends the print job: closes the pipe and waits for the spooler, or closes LPT1.PRN. Safe to
// call more than once and when nothing was printed.
void ClosePrinter();

// After ClosePrinter: one line for the user when the listing did not simply reach the spooler
// (where it went instead, or that the spooler failed); empty otherwise.
std::string PrinterNote();

// Closes any channel and forgets its note, as at program start (tests start from this).
void ResetPrinter();

}  // namespace kv::platform
