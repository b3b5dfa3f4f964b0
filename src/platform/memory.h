#pragma once
// How the process's allocator holds on to memory. Large answers (a catalogue of 10,000 products,
// an export) are built on whichever worker thread serves them; by default every thread may get
// an allocator arena of its own, and each arena keeps its freed memory, so the resident size
// grows with the number of threads that ever served a large answer.

namespace mercavo::platform {

// Caps the allocator at two arenas. Call once, first thing in main.
void limitAllocatorArenas();
// Returns freed memory to the system (called now and then, off the request path).
void releaseFreedMemory();

}  // namespace mercavo::platform
