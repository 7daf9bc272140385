#pragma once

namespace vexa {

// Has the C library keep freed memory for the process's reuse, up to a bound that does not
// depend on the work, instead of handing each large block back to the kernel when it is freed.
// For a process that opens and closes codecs again and again (a merge's joins), whose zeroed
// megabytes the kernel would otherwise fault in anew each time. It changes the whole process:
// only `main` decides it.
void keepFreedMemoryForReuse();

}  // namespace vexa
