// How many processors this process may run on: the default number of jobs of a batch, and what the
// benchmarks scale their batches to.
#pragma once

namespace Processors {

// The processors in this process's affinity mask, or the machine's hardware threads where the mask
// cannot be read; at least 1.
unsigned Available();

} // namespace Processors
