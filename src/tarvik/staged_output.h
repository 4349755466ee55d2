// The -o file is replaced only by a complete answer: a regular file (or a name that
// does not exist yet) is written through a temporary file in the same folder, renamed
// over it after a successful run; a failed, fatal or interrupted run removes the
// temporary file and leaves the previous answer in place. Anything else (a device, a
// pipe) is truncated at start-up and written directly.
#pragma once

// Prepares the target before any work; 0 when it cannot be written.
int stage_output_file(const char *target);

// The file a writer opens for target: the temporary file while target is staged,
// else target itself.
const char *output_file_path(const char *target);

// Ends the staging with the run's exit status: 0 renames the temporary file over the
// target (returning 1, with a message, when that fails), anything else removes it.
// Returns the status to exit with.
int finish_output_file(int status);
