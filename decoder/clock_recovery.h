// Clock recovery: the data rate a track's flux shows, and the
// phase-locked loop that turns its transitions into cells. Inside the
// decoder only.
#pragma once

#include "flux_decoder.h"

namespace mektarn::flux {

struct RateGuess {
  int kbps = 0;
  double cell_ticks = 0;  // of an MFM cell at that rate
};

// The data rate whose MFM intervals (two, three and four cells) fit the
// most of the first stretch of flux, and the cell length they show: an FM
// track fits the same rate with two and four cells.
RateGuess GuessRate(const FluxTrack& track);

}  // namespace mektarn::flux
