#pragma once

#include <cstddef>
#include <functional>

// The cores this process may run on: its CPU affinity set (a container or taskset may allow
// fewer than the machine has), at least 1.
int UsableCores();

// The machine's memory in bytes (its physical pages), or 4 GiB when the system does not say.
// Every memory budget (the picture cap, the frames kept between windows) starts from this.
std::size_t MachineMemory();

// Splits the rows [0, rows) into bands of at least 64 rows, at most one per usable core and at
// most maxBands, and runs body(y0, y1) once per band: the first band on the calling thread,
// the others on threads of their own. Returns when every band is done. The bands are disjoint
// and cover every row, so a body that writes only its own rows gives the sequential result.
void ForRowBands(int rows, int maxBands, const std::function<void(int y0, int y1)>& body);

// Runs body(i) for i in [0, count) on up to one thread per usable core (the calling thread
// among them), each index once, and returns when all are done. What a body throws is thrown
// again here once all have ended.
void ForEachIndex(int count, const std::function<void(int)>& body);
