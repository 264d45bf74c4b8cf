// The stream layer shared by all four programs: buffered byte streams in
// text or binary mode over plain POSIX handles, the three standard streams,
// the position query and program end. A stream reads (StreamReader) or
// writes (StreamWriter); both rest on one state (stream_state.hpp).
//
// Text mode is this system's own convention on every platform: a NL written
// reaches the handle as CR NL; on reading every CR is dropped and the input
// ends at the first 0x1A. Binary mode passes bytes unchanged.
#pragma once

#include "common/streams/stream_reader.hpp"
#include "common/streams/stream_state.hpp"
#include "common/streams/stream_writer.hpp"

namespace common {

// The standard streams, set up at first use: standard input text mode with
// a 512-byte buffer; standard output text mode, unbuffered on a terminal and
// otherwise with a 512-byte buffer; standard error text mode, unbuffered.
// A regular file or block device on standard input is read 64 KiB at a time
// and served in 512-byte chunks (or whole, see serve_whole_transfers()), and
// what was read beyond the last chunk is given back (0x1A, program end). A
// pipe or socket on standard output collects 64 KiB, but before standard
// error writes, it hands over the whole 512-byte blocks that a 512-byte
// buffer would have written by then.
StreamReader& std_in();
StreamWriter& std_out();
StreamWriter& std_err();

// Lets a standard output on a regular file collect 64 KiB per write as a
// pipe does, before anything is written to it. Each write still ends on a
// whole 512-byte block of the output, so a kill leaves what it could have
// left before, and standard error settles it first, as it settles a pipe.
// For a program that never reads back the file it writes, and whose work
// shows in no other way while it runs: one that reads named files, or
// standard input in whole transfers (serve_whole_transfers()), whose offset
// after a failed write is a transfer's end either way. False where standard
// output is no regular file.
bool standard_output_in_blocks();

// Program end: gives back what standard input read ahead, writes out every
// standard stream and gives STATUS back, so that main can
// `return program_end(run(...));`.
int program_end(int status);

}  // namespace common
