// FLINT's worker pool for the integer-polynomial products, started once per process.
#pragma once

// Sets FLINT's thread count to nthreads on the first call and returns the count in use;
// later calls change nothing. When nthreads - 1 worker threads cannot be created (FLINT
// would wait for them forever), FLINT keeps one thread and a warning line is written.
int set_flint_thread_count_once(int nthreads);
