// One second thread for a run of numbered pieces of work, handed over in
// order; the one way the program uses a second core.
//
// The owner hands pieces 0, 1, 2 ... over as they are ready and waits, when
// it needs a piece's result, until the worker has got that far. When no
// thread can be started the owner's thread does each piece as it hands it
// over: the same results, on one core. The work itself only computes (a
// failure it meets it records for the owner to report): every report of the
// program is made on the owner's thread.
#pragma once
#include <cstdint>

struct Worker;

// Does piece number piece of job.
typedef void (*WorkFunc)(void* job, int64_t piece);

// A new idle worker; workerDrop ends it.
Worker* workerNew();
// Ends the worker, whatever its job's state (a call that ended early): the
// pieces handed over are finished, no other is started, its thread is
// joined and the worker freed. Null is allowed.
void workerDrop(Worker* worker);

// Starts a thread for pieces 0 .. pieces-1 of job; none is handed over yet.
// The worker must be idle (new, or finished).
void workerStart(Worker* worker, WorkFunc work, void* job, int64_t pieces);
// Piece (the next one in order) is ready: the worker may do it. Without a
// thread it is done here and now.
void workerHand(Worker* worker, int64_t piece);
// The job has pieces pieces after all, no fewer than were handed over: for
// a job that learns its size as it goes, which starts with more than it can
// reach.
void workerSetPieces(Worker* worker, int64_t pieces);
// Waits until pieces 0 .. count-1 are done.
void workerWait(Worker* worker, int64_t count);
// Waits until every piece is done and ends the thread; the worker is idle
// again. Every piece must have been handed over.
void workerFinish(Worker* worker);
