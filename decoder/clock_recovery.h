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
// The intervals from the first index that GuessRate looks at.
constexpr std::size_t kRateIntervals = 4000;
// The MFM cell length that the most of the first intervals of the stream
// fit as two, three or four cells, searched over a wide range about
// `near`: for a later pass, where a drive far off its speed at the start
// can fit a neighbouring rate better than its own. 0 when too few fit.
// `lowest` is where the search starts, as a share of near.
double MeasureCell(const FluxTrack& track, double near, double lowest = 0.7);

// The data rate class (250, 300 or 500) nearest an MFM cell length.
int RateOfCell(double cell_ticks, double sample_hz);

// A rate whose MFM cell, searched about `near` as MeasureCell does, sits
// between 250 and 500 kbit/s at either end of the search.
constexpr double kMiddleKbps = 350;
// The cell the flux shows, measured as MeasureCell does about `near`
// (about the cell of kMiddleKbps when 0) from 0.6 of it, and the rate
// class nearest it: for a track no class fits, or one the first pass
// found nothing on. A guess that took intervals of three cells for two
// is near one and a half times the cell.
RateGuess MeasureRate(const FluxTrack& track, double near = 0);

}  // namespace mektarn::flux
