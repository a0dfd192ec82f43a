// The container pipeline over a stream: a run that reads standard input or
// writes standard output ("-"), and the spool that holds its cipher text.
//
// A container's first byte depends on all of its input (the outer pass
// chains its first block to the inner pass's last), so a stream is spooled,
// but never as plain text. Encrypting, the inner pass runs as the input
// streams in (its first block chains to the container's last random part,
// drawn before anything else) and the spool gets its output; the outer pass
// then streams from the spool. Decrypting, the spool gets the container as
// it came; a first sweep checks it without writing anything, and only a
// verified container is swept again to the output. The spool is an unnamed
// file (platformSpoolOpen): no name leads to it, and nothing of it outlives
// the process.
#pragma once
#include <cstdint>
#include <cstdio>

// Ready for a run on in (standard input or the input file, read as a
// stream). Decrypting, the container is spooled now, before the key is
// derived, which under /PE needs its trailer: the spooled container's last
// 64 bytes become keptXExInfo.
// Closes the spool of the last run on a stream; the end of the process does
// it otherwise. Only a process that runs more than once (the fuzz harness)
// needs it.
void pipeRelease();
void pipeBegin(FILE* in, int cphrMode);
// The stream that a run with a null outputName writes (standard output by
// default), named for the lines by the caller (reasonStreamOpened).
void pipeUseOutput(FILE* out);
// Ready for a check of the container open as container, length bytes long,
// in place of pipeBegin: it is swept as the spool would be (it becomes the
// spool, closed with the call), and pipeCipher then writes nothing.
void pipeCheckContainer(FILE* container, int64_t length);
// Whether a decryption's spool took in nothing: the container was empty.
bool pipeSpooledNothing();

// The run, after pipeBegin and the key: into outputName (its hidden work
// file, published when done), or with a null outputName onto standard
// output. 1 when done; 0 for a refused decryption, which wrote nothing.
int pipeCipher(FILE* in, const char* outputName, int cphrMode, const uint8_t* key);
