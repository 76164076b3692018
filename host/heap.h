// The interpreter's heap. Compiling the modules of a packed program's
// FILE records builds some 15 MB of op trees and symbol tables in the
// first tenth of a second of every start; touched 4 KB at a time, that
// heap costs thousands of page faults, about a third of a warm start.
#ifndef TUK_HOST_HEAP_H_
#define TUK_HOST_HEAP_H_

// Reserves a large top of the C library's heap at once and asks the
// system to back it with huge pages where it offers them on request
// (Linux transparent huge pages in "madvise" or "always" mode). Only how
// memory is mapped changes; where the system has no such pages, nothing
// does. Call it first, before the interpreter allocates.
void prepare_heap();

#endif  // TUK_HOST_HEAP_H_
