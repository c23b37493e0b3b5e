// Counts the allocations a thread makes while it asks for counting (replaces global new and delete).
#pragma once

// Starts counting the calling thread's allocations.
void allocCountStart();
// Stops counting and returns how many allocations the thread made meanwhile.
int allocCountStop();
