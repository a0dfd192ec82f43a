// The second thread of system/Worker.h: a counter of pieces handed over and
// one of pieces done, under one lock.
#include "system/Worker.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/platform.h"
#include "system/MemAlloc.h"

// Shared by the owner and the thread: with a thread, work, job and pieces are set before it
// starts, and the three counters are read and written only under lock; without one, the owner
// alone touches them.
struct Worker {
    WorkFunc work = nullptr;
    void* job = nullptr;
    int64_t pieces = 0;  // pieces of the running job
    int64_t handed = 0;  // pieces handed over
    int64_t done = 0;    // pieces done
    bool threaded = false;  // a thread does them; else the owner, in line
    PlatformThreadHandle thread = nullptr;
    std::mutex lock;
    std::condition_variable changed;
};

static void workerLoop(void* argument) {
    Worker* worker = static_cast<Worker*>(argument);
    for (int64_t i = 0;; ++i) {
        {
            // The count of pieces may shrink meanwhile (workerSetPieces).
            std::unique_lock<std::mutex> hold(worker->lock);
            // Wakes for the next handed piece, or when pieces drops to i or below
            // (workerSetPieces, workerDrop), which ends the loop.
            worker->changed.wait(hold, [&] { return worker->handed > i || worker->pieces <= i; });
            if (worker->pieces <= i) break;
        }
        // Runs outside the lock, so the owner can hand over further pieces meanwhile.
        worker->work(worker->job, i);
        {
            std::lock_guard<std::mutex> hold(worker->lock);
            worker->done = i + 1;
        }
        worker->changed.notify_all();
    }
}

Worker* workerNew() { return new (memAlloc(static_cast<int32_t>(sizeof(Worker)))) Worker(); }

void workerDrop(Worker* worker) {
    if (worker == nullptr) return;
    if (worker->threaded) {
        {
            std::lock_guard<std::mutex> hold(worker->lock);
            // Cutting pieces to handed lets the loop finish what was handed, then stop: with 3
            // handed, pieces 0 to 2 are done and at i = 3 the loop breaks.
            worker->pieces = worker->handed;
        }
        worker->changed.notify_all();
        platformJoinThread(worker->thread);
    }
    worker->~Worker();
    free(worker);
}

void workerStart(Worker* worker, WorkFunc work, void* job, int64_t pieces) {
    worker->work = work;
    worker->job = job;
    worker->pieces = pieces;
    worker->handed = 0;
    worker->done = 0;
    // The fields are set first because the new thread reads them at once; if it cannot start,
    // workerHand does each piece inline.
    worker->threaded = platformStartThread(workerLoop, worker, &worker->thread) == 0;
}

void workerHand(Worker* worker, int64_t piece) {
    if (!worker->threaded) {
        worker->work(worker->job, piece);
        // Both counters advance together, so workerWait never has anything to wait for here.
        worker->handed = worker->done = piece + 1;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->handed = piece + 1;
    }
    worker->changed.notify_all();
}

void workerSetPieces(Worker* worker, int64_t pieces) {
    if (!worker->threaded) {
        worker->pieces = pieces;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->pieces = pieces;
    }
    worker->changed.notify_all();
}

void workerWait(Worker* worker, int64_t count) {
    if (!worker->threaded) return;
    std::unique_lock<std::mutex> hold(worker->lock);
    worker->changed.wait(hold, [&] { return worker->done >= count; });
}

void workerFinish(Worker* worker) {
    // The thread exits only once its loop reaches pieces, so the join returns after the last piece
    // is done.
    if (worker->threaded) platformJoinThread(worker->thread);
    worker->thread = nullptr;
    worker->threaded = false;
}
