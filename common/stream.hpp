// The stream layer shared by all four programs: buffered byte streams in
// text or binary mode over plain POSIX handles, the three standard streams,
// the position query and program end. A stream reads (StreamReader) or
// writes (StreamWriter); both rest on one state (stream_state.hpp).
//
// Text mode is this system's own convention on every platform: a NL written
// reaches the handle as CR NL; on reading every CR is dropped and the input
// ends at the first 0x1A. Binary mode passes bytes unchanged.
#pragma once

#include "common/stream_reader.hpp"
#include "common/stream_state.hpp"
#include "common/stream_writer.hpp"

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

// Program end: gives back what standard input read ahead, writes out every
// standard stream and gives STATUS back, so that main can
// `return program_end(run(...));`.
int program_end(int status);

}  // namespace common
