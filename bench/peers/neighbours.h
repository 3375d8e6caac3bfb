#pragma once
// A session's key echo while its neighbour in the same server is in
// trouble: a paste waiting in a session whose program reads nothing, or a
// flooding session whose four watchers read nothing. Each is set beside the
// same session's echo in the same server before the trouble began.

#include <cstddef>
#include <cstdint>

#include "place.h"
#include "workloads.h"

namespace quarn::bench {

struct NeighbourFigures {
  double calm_ms = 0;      // echo median before the trouble
  double troubled_ms = 0;  // and during it
  // Quarn's paste: what the daemon refused of it (its session's queue holds
  // 8 MiB), so a run shows the paste was indeed held up.
  std::uint64_t refused_bytes = 0;
};

struct NeighbourSizes {
  std::size_t paste_bytes = 16u << 20;
  int keys = 100;  // keys typed before the trouble and as many during it
};

// Quarn: the paste goes through the echo session's own connection, as the
// application's one connection carries every terminal's keys; it leaves in
// pieces of 1 MiB, as the page sends a paste. tmux: tmux's own paste.
Result<NeighbourFigures> quarn_paste_neighbour(Place& place, const NeighbourSizes& sizes);
Result<NeighbourFigures> tmux_paste_neighbour(Place& place, const NeighbourSizes& sizes);
// The flooding session (`yes`) has four clients that never read; the echo
// session's client is another.
Result<NeighbourFigures> quarn_flood_neighbour(Place& place, const NeighbourSizes& sizes);
Result<NeighbourFigures> tmux_flood_neighbour(Place& place, const NeighbourSizes& sizes);

}  // namespace quarn::bench
